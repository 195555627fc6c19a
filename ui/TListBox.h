#pragma once
// The scene list: a single-selection list of texts whose OnClick fires whenever the
// user changes the selection (mouse, cursor keys, type-ahead), like a classic list box.
#include <QElapsedTimer>
#include <QListWidget>

class TListBox : public QListWidget {
    Q_OBJECT
public:
    explicit TListBox(QWidget *parent = nullptr);

    // Text of the entry at index; throws "List index out of bounds (%d)" outside the list.
    QString itemText(int index) const;
    int itemIndex() const { return currentRow(); }

    // Characters typed within this many ms of the previous one extend the search text.
    static constexpr int TypeAheadPause = 500;

signals:
    void OnClick();

protected:
    void keyPressEvent(QKeyEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void keyboardSearch(const QString &) override {} // replaced by our own type-ahead

private:
    void typeAhead(const QString &text);
    void selectAndClick(int row);

    QString m_search;
    QElapsedTimer m_lastKey;
};

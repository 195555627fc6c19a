#pragma once
// A thin splitter bar that resizes one neighbour, the way the window's layout needs:
// a line follows the mouse while dragging and the neighbour takes its new size on
// release; the neighbour never gets below minSize, and with snapping a release at
// minSize or less collapses it to zero.
#include <QFrame>
#include <QPointer>

class QRubberBand;

class TSplitter : public QFrame {
    Q_OBJECT
    Q_PROPERTY(bool vertical READ isVertical WRITE setVertical)
    Q_PROPERTY(bool autoSnap READ autoSnap WRITE setAutoSnap)
    Q_PROPERTY(int minSize READ minSize WRITE setMinSize)

public:
    explicit TSplitter(QWidget *parent = nullptr);

    // The widget this bar resizes, and the one on the far side that must keep minSize.
    void setControls(QWidget *resized, QWidget *opposite);

    bool isVertical() const { return m_vertical; }  // true: a horizontal bar moved up and down
    void setVertical(bool v);
    bool autoSnap() const { return m_autoSnap; }
    void setAutoSnap(bool s) { m_autoSnap = s; }
    int minSize() const { return m_minSize; }
    void setMinSize(int m) { m_minSize = m; }

    // The size the resized control gets when the bar is released at `delta` pixels
    // from where the drag started (exposed for tests and keyboard-free use).
    int sizeForDrag(int delta) const;
    void applyDrag(int delta);

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    int currentSize() const;
    int oppositeSize() const;
    void showLine(int delta);

    bool m_vertical = false;
    bool m_autoSnap = false;
    int m_minSize = 30;
    QPointer<QWidget> m_resized;
    QPointer<QWidget> m_opposite;
    bool m_dragging = false;
    QPoint m_pressGlobal;
    QRubberBand *m_line = nullptr;
};

#pragma once
// The world's console: problems found while loading (with line:column) and,
// later, script output. A small tool window the view opens on request.
#include <QWidget>

#include "vrml/Diagnostic.h"

class QListWidget;
class QLabel;

namespace vistaro::viewer {

struct ConsoleEntry {
    enum class Kind { Error, Warning, Info, Output };
    Kind kind = Kind::Info;
    QString text; // "file:line:column: message" or a plain message
};

// What every stage's problems look like in the console: the file's name (not its path),
// line and column when known, then the message.
ConsoleEntry toConsoleEntry(const vrml::Diagnostic &d);

// The console keeps the latest entries only: a world printing without end must not
// grow the viewer without end. The error and warning counts still count them all.
inline constexpr int ConsoleMaxEntries = 2000;

class ConsolePanel : public QWidget {
    Q_OBJECT
public:
    explicit ConsolePanel(QWidget *parent = nullptr);

    void setWorld(const QString &url);
    void clear();
    void add(const ConsoleEntry &entry);
    void add(const QList<ConsoleEntry> &entries);

    int errorCount() const { return m_errors; }
    int warningCount() const { return m_warnings; }
    int entryCount() const;
    QString entryText(int row) const;

signals:
    void cleared();

private:
    void updateSummary();

    QListWidget *m_list = nullptr;
    QLabel *m_summary = nullptr;
    int m_errors = 0;
    int m_warnings = 0;
};

} // namespace vistaro::viewer

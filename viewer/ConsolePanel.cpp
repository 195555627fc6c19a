#include "ConsolePanel.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace vistaro::viewer {

ConsoleEntry toConsoleEntry(const vrml::Diagnostic &d)
{
    QString where = QFileInfo(QString::fromStdString(d.file)).fileName();
    if (d.line > 0)
        where += QStringLiteral(":%1:%2").arg(d.line).arg(d.column);
    ConsoleEntry e;
    e.kind = d.isError() ? ConsoleEntry::Kind::Error : ConsoleEntry::Kind::Warning;
    e.text = where.isEmpty() ? QString::fromStdString(d.message)
                             : where + QStringLiteral(": ") + QString::fromStdString(d.message);
    return e;
}

ConsolePanel::ConsolePanel(QWidget *parent) : QWidget(parent, Qt::Tool)
{
    setWindowTitle(tr("Console"));
    resize(640, 280);
    m_list = new QListWidget(this);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setUniformItemSizes(true);
    m_summary = new QLabel(this);
    auto *copy = new QPushButton(tr("Copy"), this);
    auto *clearButton = new QPushButton(tr("Clear"), this);
    connect(copy, &QPushButton::clicked, this, [this] {
        QStringList lines;
        for (int i = 0; i < m_list->count(); ++i)
            lines << m_list->item(i)->text();
        QApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
    });
    connect(clearButton, &QPushButton::clicked, this, [this] {
        clear();
        emit cleared();
    });

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_summary, 1);
    buttons->addWidget(copy);
    buttons->addWidget(clearButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_list, 1);
    layout->addLayout(buttons);
    updateSummary();
}

void ConsolePanel::setWorld(const QString &url)
{
    const QString name = QUrl(url).fileName();
    setWindowTitle(name.isEmpty() ? tr("Console") : tr("Console - %1").arg(name));
}

void ConsolePanel::clear()
{
    m_list->clear();
    m_errors = m_warnings = 0;
    updateSummary();
}

void ConsolePanel::add(const ConsoleEntry &entry)
{
    QString prefix;
    QColor colour = palette().color(QPalette::Text);
    switch (entry.kind) {
    case ConsoleEntry::Kind::Error:
        ++m_errors;
        prefix = tr("error: ");
        colour = QColor(0xC0, 0x20, 0x20);
        break;
    case ConsoleEntry::Kind::Warning:
        ++m_warnings;
        prefix = tr("warning: ");
        colour = QColor(0xA0, 0x60, 0x00);
        break;
    case ConsoleEntry::Kind::Info:
        colour = palette().color(QPalette::PlaceholderText);
        break;
    case ConsoleEntry::Kind::Output:
        break;
    }
    auto *item = new QListWidgetItem(prefix + entry.text, m_list);
    item->setForeground(colour);
    while (m_list->count() > ConsoleMaxEntries)
        delete m_list->takeItem(0);
    updateSummary();
}

void ConsolePanel::add(const QList<ConsoleEntry> &entries)
{
    m_list->setUpdatesEnabled(false);
    for (const ConsoleEntry &e : entries)
        add(e);
    m_list->setUpdatesEnabled(true);
}

int ConsolePanel::entryCount() const { return m_list->count(); }

QString ConsolePanel::entryText(int row) const
{
    const QListWidgetItem *item = m_list->item(row);
    return item ? item->text() : QString();
}

void ConsolePanel::updateSummary()
{
    m_summary->setText(tr("%1 errors, %2 warnings").arg(m_errors).arg(m_warnings));
}

} // namespace vistaro::viewer

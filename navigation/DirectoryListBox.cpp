#include "DirectoryListBox.h"

#include "Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStyle>
#include <QStyledItemDelegate>

#include <stdexcept>

namespace {

// QListWidget has no tree indentation of its own.
class IndentDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        QStyleOptionViewItem shifted = option;
        shifted.rect.setLeft(option.rect.left() + indent(option, index));
        QStyledItemDelegate::paint(painter, shifted, index);
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        return QStyledItemDelegate::sizeHint(option, index) + QSize(indent(option, index), 0);
    }

private:
    static int indent(const QStyleOptionViewItem &option, const QModelIndex &index)
    {
        return index.data(TDirectoryListBox::LevelRole).toInt() * option.fontMetrics.height();
    }
};

bool enterable(const QFileInfo &folder)
{
    return folder.isDir() && folder.isReadable() && folder.isExecutable();
}

[[noreturn]] void fail(const char *what, const QString &text)
{
    throw std::runtime_error(what + text.toStdString());
}

} // namespace

TDirectoryListBox::TDirectoryListBox(QWidget *parent)
    : QListWidget(parent)
{
    setItemDelegate(new IndentDelegate(this));
    setUniformItemSizes(true);
    connect(this, &QListWidget::itemActivated, this, &TDirectoryListBox::activated);
    m_directory = FolderPath(QDir::currentPath());
    setVolumes(Volumes::system());
}

void TDirectoryListBox::setVolumes(std::shared_ptr<Volumes> volumes)
{
    m_volumes = std::move(volumes);
    m_volumes->rememberFolder(m_directory);
    rebuild();
}

QString TDirectoryListBox::itemPath(int row) const
{
    const QListWidgetItem *entry = item(row);
    return entry ? entry->data(PathRole).toString() : QString();
}

void TDirectoryListBox::setDirectory(const QString &text)
{
    if (text.isEmpty())
        return;
    if (IsUrl(text))
        fail("Cannot open folder ", text);
    const QString path = AbsolutePath(text);
    if (FolderPath(path) == m_directory)
        return;
    const QFileInfo info(path);
    if (!info.exists())
        fail("Cannot open folder ", text);
    // A file names the folder that holds it (the link's folder, for a linked file).
    const QString folder = info.isDir() ? info.canonicalFilePath()
                                        : QFileInfo(info.absolutePath()).canonicalFilePath();
    if (folder.isEmpty())
        fail("Cannot open folder ", text);
    moveTo(folder);
}

void TDirectoryListBox::setDrive(const QString &mountPoint)
{
    const QString wanted = FolderPath(mountPoint);
    const auto shown = m_volumes->volumeOf(m_directory);
    if (shown && shown->mountPoint == wanted)
        return;
    m_volumes->refresh();
    if (!m_volumes->find(wanted))
        fail("Cannot open drive ", mountPoint);
    QString target = m_volumes->currentFolder(wanted);
    if (!enterable(QFileInfo(target)))
        target = wanted; // the remembered folder is gone: start at the top again
    const QFileInfo info(target);
    if (!enterable(info))
        fail("Cannot open drive ", mountPoint);
    moveTo(info.canonicalFilePath());
}

void TDirectoryListBox::moveTo(const QString &folder)
{
    m_directory = FolderPath(folder);
    m_volumes->rememberFolder(m_directory);
    rebuild();
    emit OnChange();
}

void TDirectoryListBox::rebuild()
{
    clear();
    const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closed = style()->standardIcon(QStyle::SP_DirClosedIcon);
    auto add = [this](const QIcon &icon, const QString &text, const QString &path, int level) {
        auto *entry = new QListWidgetItem(icon, text, this);
        entry->setData(PathRole, path);
        entry->setData(LevelRole, level);
        entry->setToolTip(path);
    };

    add(open, QStringLiteral("/"), QStringLiteral("/"), 0);
    QString path;
    int level = 0;
    for (const QString &name : m_directory.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path += QLatin1Char('/') + name;
        add(open, name, path, ++level);
    }
    setCurrentRow(count() - 1);

    const QString parent = WithTrailingSlash(m_directory);
    const QStringList subfolders = QDir(m_directory).entryList(
        QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase | QDir::LocaleAware);
    for (const QString &name : subfolders)
        add(closed, name, parent + name, level + 1);
}

void TDirectoryListBox::activated(QListWidgetItem *item)
{
    const QString path = item ? item->data(PathRole).toString() : QString();
    const QFileInfo info(path);
    if (path.isEmpty() || path == m_directory || !info.isDir()) {
        rebuild(); // the folder may have changed or vanished meanwhile
        return;
    }
    moveTo(info.canonicalFilePath());
}

#include "TListBox.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include <stdexcept>

TListBox::TListBox(QWidget *parent) : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
}

QString TListBox::itemText(int index) const
{
    if (index < 0 || index >= count())
        throw std::runtime_error("List index out of bounds (" + std::to_string(index) + ")");
    return item(index)->text();
}

void TListBox::selectAndClick(int row)
{
    if (row >= 0 && row < count())
        setCurrentRow(row);
    emit OnClick();
}

void TListBox::typeAhead(const QString &text)
{
    if (!m_lastKey.isValid() || m_lastKey.elapsed() >= TypeAheadPause)
        m_search.clear();
    m_lastKey.start();
    m_search += text;
    for (int i = 0; i < count(); ++i) {
        if (item(i)->text().startsWith(m_search, Qt::CaseInsensitive)) {
            selectAndClick(i);
            return;
        }
    }
}

void TListBox::keyPressEvent(QKeyEvent *e)
{
    if (e->key() == Qt::Key_Backspace) {
        if (!m_lastKey.isValid() || m_lastKey.elapsed() >= TypeAheadPause)
            m_search.clear();
        m_lastKey.start();
        m_search.chop(1);
        if (m_search.isEmpty()) {
            // With an empty list there is no first entry: OnClick comes with none selected.
            if (count() > 0)
                setCurrentRow(0);
            else
                setCurrentRow(-1);
            emit OnClick();
        }
        return;
    }
    const QString text = e->text();
    if (!text.isEmpty() && text.at(0).isPrint() && !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        typeAhead(text);
        return;
    }
    const int before = currentRow();
    QListWidget::keyPressEvent(e);
    if (currentRow() != before)
        emit OnClick();
}

void TListBox::mousePressEvent(QMouseEvent *e)
{
    const int before = currentRow();
    QListWidget::mousePressEvent(e);
    const QModelIndex hit = indexAt(e->position().toPoint());
    if (e->button() == Qt::LeftButton && hit.isValid() && (hit.row() != before || currentRow() == hit.row()))
        emit OnClick();
}

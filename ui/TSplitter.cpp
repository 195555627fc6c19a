#include "TSplitter.h"

#include <QMouseEvent>
#include <QRubberBand>

#include <algorithm>

TSplitter::TSplitter(QWidget *parent) : QFrame(parent)
{
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::blue);
    setPalette(p);
    setVertical(false);
}

void TSplitter::setControls(QWidget *resized, QWidget *opposite)
{
    m_resized = resized;
    m_opposite = opposite;
}

void TSplitter::setVertical(bool v)
{
    m_vertical = v;
    setCursor(v ? Qt::SplitVCursor : Qt::SplitHCursor);
    if (v)
        setFixedHeight(2);
    else
        setFixedWidth(2);
}

int TSplitter::currentSize() const
{
    if (!m_resized || !m_resized->isVisible())
        return 0;
    return m_vertical ? m_resized->height() : m_resized->width();
}

int TSplitter::oppositeSize() const
{
    if (!m_opposite)
        return 1 << 20;
    return m_vertical ? m_opposite->height() : m_opposite->width();
}

int TSplitter::sizeForDrag(int delta) const
{
    const int current = currentSize();
    // Keep at least minSize beyond the bar.
    int target = std::min(current + delta, current + oppositeSize() - m_minSize);
    if (m_autoSnap) {
        if (target <= m_minSize)
            return 0;
    } else {
        target = std::max(target, m_minSize);
    }
    return std::max(target, 0);
}

void TSplitter::applyDrag(int delta)
{
    // A bar with no visible neighbour to resize changes nothing.
    if (!m_resized || !m_resized->isVisible())
        return;
    const int size = sizeForDrag(delta);
    if (m_vertical)
        m_resized->setFixedHeight(size);
    else
        m_resized->setFixedWidth(size);
}

void TSplitter::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton || !m_resized || !m_resized->isVisible())
        return;
    m_dragging = true;
    m_pressGlobal = e->globalPosition().toPoint();
    showLine(0);
}

void TSplitter::mouseMoveEvent(QMouseEvent *e)
{
    if (!m_dragging)
        return;
    const QPoint d = e->globalPosition().toPoint() - m_pressGlobal;
    showLine(m_vertical ? d.y() : d.x());
}

void TSplitter::mouseReleaseEvent(QMouseEvent *e)
{
    if (!m_dragging || e->button() != Qt::LeftButton)
        return;
    m_dragging = false;
    if (m_line)
        m_line->hide();
    const QPoint d = e->globalPosition().toPoint() - m_pressGlobal;
    applyDrag(m_vertical ? d.y() : d.x());
}

void TSplitter::showLine(int delta)
{
    QWidget *host = parentWidget();
    if (!host)
        return;
    if (!m_line)
        m_line = new QRubberBand(QRubberBand::Line, host);
    const int moved = sizeForDrag(delta) - currentSize();
    QRect r = geometry();
    if (m_vertical)
        r.translate(0, moved);
    else
        r.translate(moved, 0);
    m_line->setGeometry(r);
    m_line->show();
    m_line->raise();
}

/*
 * Draws the badge, the status text and the progress bar into the finished frame image, laid out in
 * device-independent pixels. setStatus stores a text and starts its clock; a later paint drops the
 * text once the time is up, so it stays on screen until a frame is drawn after that. Each paint
 * also records the badge's rectangle, which the click test reads.
 */
#include "ViewOverlays.h"

#include "SceneLoader.h"

#include <QImage>
#include <QPainter>

namespace vistaro::viewer {

void ViewOverlays::setStatus(const QString &text)
{
    m_statusText = text;
    m_statusShown.start();
}

void ViewOverlays::paint(QImage &frame, const QFont &font, const State &state)
{
    // The empty test comes first, so the clock is not read before the first setStatus has started
    // it.
    if (!m_statusText.isEmpty() && m_statusShown.elapsed() > 5000)
        m_statusText.clear();
    m_badgeRect = {}; // a click opens the console only where a badge is drawn
    if (!state.loading && !state.errors && !state.warnings && m_statusText.isEmpty())
        return;
    // A frame 1600 pixels wide with a device pixel ratio of 2 is laid out as 800.
    const QSize view = frame.deviceIndependentSize().toSize();
    QPainter painter(&frame);
    painter.setFont(font);
    painter.setRenderHint(QPainter::Antialiasing);
    if (state.errors || state.warnings) {
        const QString text = QStringLiteral("! %1").arg(state.errors + state.warnings);
        const QFontMetrics fm(font);
        const QSize sz(fm.horizontalAdvance(text) + 14, fm.height() + 6);
        m_badgeRect = QRect(QPoint(view.width() - sz.width() - 8, 8), sz);
        painter.setPen(Qt::NoPen);
        // One error is enough for red, though the number adds both: 1 error and 3 warnings give a
        // red "! 4".
        painter.setBrush(state.errors ? QColor(0xC0, 0x20, 0x20, 220) : QColor(0xD0, 0x80, 0x00, 220));
        painter.drawRoundedRect(m_badgeRect, 6, 6);
        painter.setPen(Qt::white);
        painter.drawText(m_badgeRect, Qt::AlignCenter, text);
    }
    if (!m_statusText.isEmpty()) {
        const QFontMetrics fm(font);
        const QRect box(8, view.height() - fm.height() - 14, fm.horizontalAdvance(m_statusText) + 12, fm.height() + 6);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 150));
        painter.drawRoundedRect(box, 4, 4);
        painter.setPen(Qt::white);
        painter.drawText(box, Qt::AlignCenter, m_statusText);
    }
    if (state.loading)
        paintProgress(view, painter, state);
}

void ViewOverlays::paintProgress(QSize view, QPainter &painter, const State &state)
{
    const LoadProgress &p = *state.loading;
    // Copied once, so the bar and the megabytes in the text come from the same reading.
    const qint64 read = p.bytesRead, total = p.bytesTotal;
    const QRect bar(view.width() / 5, view.height() - 36, view.width() * 3 / 5, 22);
    painter.setPen(QColor(0, 0, 0, 160));
    painter.setBrush(QColor(255, 255, 255, 200));
    painter.drawRoundedRect(bar, 4, 4);
    const bool uploading = state.uploaded.has_value();
    // The upload share wins over the load's phase. While reading, an unknown total (0) leaves the
    // bar empty instead of dividing by zero.
    const double fraction = uploading                         ? *state.uploaded
                            : p.phase != LoadProgress::Reading ? p.buildPercent / 100.0
                            : total > 0                       ? double(read) / double(total)
                                                              : 0.0;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x40, 0x80, 0xC0, 200));
    // The right edge moves in by the missing share: a bar 600 wide has 596 inside, and at 0.25
    // loses 447, leaving 149.
    painter.drawRoundedRect(QRectF(bar).adjusted(2, 2, -2, -2).adjusted(0, 0, -(1.0 - fraction) * (bar.width() - 4), 0), 3, 3);
    const double mb = double(read) / (1 << 20);
    const QString stage = p.stage();
    const QString text =
        uploading ? tr("Uploading %1%").arg(int(fraction * 100))
        : p.phase == LoadProgress::Reading
            ? tr("Reading %1 MB").arg(mb, 0, 'f', 1)
            : tr("Building %1%%2, %3 MB, %4 inlines")
                  .arg(p.buildPercent.load())
                  .arg(stage.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(stage))
                  .arg(mb, 0, 'f', 1)
                  .arg(p.inlines.load());
    painter.setPen(Qt::black);
    painter.drawText(bar, Qt::AlignCenter, text);
}

} // namespace vistaro::viewer

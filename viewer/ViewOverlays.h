#pragma once
// What the view paints over the world: the problems badge (top right, a click opens
// the console), a script's status text (bottom left, for five seconds) and the load's
// progress bar.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRect>
#include <QString>

#include <algorithm>
#include <optional>

class QFont;
class QImage;
class QPainter;

namespace vistaro::viewer {

struct LoadProgress;

class ViewOverlays {
    Q_DECLARE_TR_FUNCTIONS(TCortona)

public:
    // Browser.setDescription.
    void setStatus(const QString &text);
    bool statusShown() const { return !m_statusText.isEmpty(); }
    // Until the status text goes (the view is drawn again then).
    double statusSecondsLeft() const { return std::max(0.0, (5000 - m_statusShown.elapsed()) / 1000.0); }
    // Only where the last paint() drew a badge.
    bool badgeAt(QPoint pos) const { return m_badgeRect.contains(pos); }

    struct State {
        int errors = 0, warnings = 0;
        const LoadProgress *loading = nullptr; // null: no progress bar
        std::optional<double> uploaded;        // the share on the GPU while a finished load goes up
    };
    // Over what the frame drew already (its device pixel ratio set).
    void paint(QImage &frame, const QFont &font, const State &state);

private:
    static void paintProgress(QSize view, QPainter &painter, const State &state);

    QString m_statusText;
    QElapsedTimer m_statusShown;
    QRect m_badgeRect;
};

} // namespace vistaro::viewer

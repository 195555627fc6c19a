#include "Unit1.h"

#include "ProfileFile.h"

#include <QFile>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

constexpr const char *Section = "Okno";

ProfileFile SettingsFile()
{
    return ProfileFile(QFile::encodeName(AppDir + QStringLiteral("Vistaro.ini")).toStdString());
}

// The free area of the screen nearest to a point (the primary one when there is none).
QRect AvailableAreaNear(qint64 x, qint64 y)
{
    QRect best = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry() : QRect();
    qint64 bestDistance = std::numeric_limits<qint64>::max();
    for (const QScreen *screen : QGuiApplication::screens()) {
        const QRect area = screen->availableGeometry();
        const qint64 dx = std::max<qint64>({area.left() - x, 0, x - area.right()});
        const qint64 dy = std::max<qint64>({area.top() - y, 0, y - area.bottom()});
        // Both are below 2^33: the sum of squares fits.
        if (dx * dx + dy * dy < bestDistance) {
            bestDistance = dx * dx + dy * dy;
            best = area;
        }
    }
    return best;
}

} // namespace

QRect KeptOnScreen(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height, const QRect &area)
{
    if (area.isEmpty())
        return QRect(left, top, width, height);
    const int w = int(std::clamp<qint64>(width, 1, area.width()));
    const int h = int(std::clamp<qint64>(height, 1, area.height()));
    const int x = int(std::clamp<qint64>(left, area.left(), qint64(area.left()) + area.width() - w));
    const int y = int(std::clamp<qint64>(top, area.top(), qint64(area.top()) + area.height() - h));
    return QRect(x, y, w, h);
}

void LoadWindowSettings(TForm1 &form)
{
    // One reading of the file for all five values.
    const ProfileSection settings = SettingsFile().readSection(Section);
    const std::int32_t height = settings.readInteger("Vyska", form.height());
    const std::int32_t width = settings.readInteger("Sirka", form.width());
    const std::int32_t left = settings.readInteger("Vlevo", form.x());
    const std::int32_t top = settings.readInteger("Nahore", form.y());
    const std::int32_t panel = settings.readInteger("Explorer", 180);
    // Stored values can be anything; the window stays within the screen it is on, so
    // that neither a huge nor a far-away placement makes it unusable, and the side panel
    // within the window.
    const QRect area = AvailableAreaNear(qint64(left) + width / 2, qint64(top) + height / 2);
    QRect placed = KeptOnScreen(left, top, width, height, area);
    // The side panel first: it takes its width from the window's, whose other parts keep
    // what they need at least.
    const int restLeast = form.minimumSizeHint().width() - form.Panel1->width();
    form.Panel1->setFixedWidth(int(std::clamp<qint64>(panel, 0, std::max(0, placed.width() - restLeast))));
    const QSize least = form.minimumSizeHint();
    placed = KeptOnScreen(left, top, std::max(placed.width(), least.width()), std::max(placed.height(), least.height()), area);
    form.resize(placed.size());
    form.move(placed.topLeft());
}

void SaveWindowSettings(TForm1 &form)
{
    ProfileFile file = SettingsFile();
    const QRect normal = form.isMaximized() || form.isMinimized() ? form.normalGeometry() : form.geometry();
    const QPoint pos = form.isMaximized() || form.isMinimized() ? normal.topLeft() : form.pos();
    // One rewrite for all five: a kill during it leaves either the old or the new values.
    file.writeStrings(Section, {{"Vyska", ProfileIntText(normal.height())},
                                {"Sirka", ProfileIntText(normal.width())},
                                {"Vlevo", ProfileIntText(pos.x())},
                                {"Nahore", ProfileIntText(pos.y())},
                                {"Explorer", ProfileIntText(form.Panel1->width())}});
    file.flush();
}

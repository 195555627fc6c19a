#include "Unit1.h"

#include "ProfileFile.h"

#include <QFile>

namespace {

constexpr const char *Section = "Okno";

ProfileFile SettingsFile()
{
    return ProfileFile(QFile::encodeName(AppDir + QStringLiteral("Vistaro.ini")).toStdString());
}

} // namespace

void LoadWindowSettings(TForm1 &form)
{
    const ProfileFile file = SettingsFile();
    auto read = [&](const char *key, int fallback) {
        return ReadProfileInt(file.readString(Section, key, ""), fallback);
    };
    // Each value is applied as soon as it is read; nothing is checked against the screen.
    form.resize(form.width(), read("Vyska", form.height()));
    form.resize(read("Sirka", form.width()), form.height());
    form.move(read("Vlevo", form.x()), form.y());
    form.move(form.x(), read("Nahore", form.y()));
    form.Panel1->setFixedWidth(read("Explorer", 180));
}

void SaveWindowSettings(TForm1 &form)
{
    ProfileFile file = SettingsFile();
    const QRect normal = form.isMaximized() || form.isMinimized() ? form.normalGeometry() : form.geometry();
    const QPoint pos = form.isMaximized() || form.isMinimized() ? normal.topLeft() : form.pos();
    file.writeInteger(Section, "Vyska", normal.height());
    file.writeInteger(Section, "Sirka", normal.width());
    file.writeInteger(Section, "Vlevo", pos.x());
    file.writeInteger(Section, "Nahore", pos.y());
    file.writeInteger(Section, "Explorer", form.Panel1->width());
    file.flush();
}

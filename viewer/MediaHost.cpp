#include "MediaHost.h"

#include "ViewerTrace.h"
#include "runtime/SoundModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibrary>

#include <algorithm>
#include <atomic>

namespace vistaro::viewer {

namespace {

// The module takes the engine's symbols from the program; nothing else in it uses the
// sound model, which the linker would leave out.
[[gnu::used]] const void *const SoundModelForTheModule[] = {
    reinterpret_cast<const void *>(&runtime::SoundFields::of),
    reinterpret_cast<const void *>(&runtime::mixSound),
    reinterpret_cast<const void *>(&runtime::chooseVoices),
};

std::atomic<MediaHost::Factory> &factory()
{
    static std::atomic<MediaHost::Factory> f{nullptr};
    return f;
}

// Beside the program first, then where it is installed, then the build tree (a copy of
// the program elsewhere, as the benchmarks run it).
QStringList moduleFolders()
{
    const QString program = QCoreApplication::applicationDirPath();
    return {program, QDir(program).filePath(QStringLiteral(VISTARO_MODULE_FROM_PROGRAM)),
            QStringLiteral(VISTARO_MODULE_BUILD_DIR)};
}

bool loadModule(QString *error)
{
    QString why;
    for (const QString &folder : moduleFolders()) {
        const QString path = QDir(folder).filePath(QStringLiteral("libvistaro_media.so"));
        if (!QFile::exists(path))
            continue;
        QLibrary module(path);
        // Every symbol now: a missing one fails here, not in the middle of a world.
        module.setLoadHints(QLibrary::ResolveAllSymbolsHint);
        if (module.load() && factory().load()) { // its static registration ran
            trace(QStringLiteral("media module %1").arg(path));
            return true;
        }
        why = module.errorString();
    }
    if (why.isEmpty())
        why = QStringLiteral("libvistaro_media.so was not found");
    trace(QStringLiteral("media module unavailable: %1").arg(why));
    if (error)
        *error = why;
    return false;
}

} // namespace

std::unique_ptr<MediaHost> MediaHost::create(Report report, QObject *parent, QString *error)
{
    if (!factory().load() && !loadModule(error))
        return nullptr;
    return std::unique_ptr<MediaHost>(factory().load()(std::move(report), parent));
}

void MediaHost::setFactory(Factory f) { factory().store(f); }

float masterVolume(float soundVolume)
{
    if (!(soundVolume > 0)) return 1.f;
    return std::min(soundVolume, 1.f);
}

} // namespace vistaro::viewer

// The media module's entry: registers its player as it is loaded.
#include "MediaPlayback.h"

namespace {

const bool registered = [] {
    vistaro::viewer::MediaHost::setFactory([](vistaro::viewer::MediaHost::Report report, QObject *parent)
                                               -> vistaro::viewer::MediaHost * {
        return new vistaro::viewer::MediaPlayback(std::move(report), parent);
    });
    return true;
}();

} // namespace

#pragma once
// One world's summary for vistaro-info, as a JSON object on one line.
#include <string>

namespace vistaro::info {

struct Summary {
    std::string json;
    bool ok = false;
};

// Text is measured with Qt's fonts: needs a QGuiApplication.
Summary summarize(const std::string &file);

} // namespace vistaro::info

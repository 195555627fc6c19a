/*
 * Adds appearances, light scopes and diagnostics to a scene without storing equal ones twice.
 * Entries are only appended here, so an index handed out earlier still names the same entry.
 */
#include "render/PreparedScene.h"

#include <algorithm>

namespace vistaro::render {

int PreparedScene::addAppearance(const Appearance &a)
{
    auto it = std::find(appearances.begin(), appearances.end(), a);
    if (it != appearances.end()) return int(it - appearances.begin());
    appearances.push_back(a);
    return int(appearances.size() - 1);
}

int PreparedScene::addScope(std::vector<int> lightIndices)
{
    auto it = std::find(scopes.begin(), scopes.end(), lightIndices);
    if (it != scopes.end()) return int(it - scopes.begin());
    scopes.push_back(std::move(lightIndices));
    return int(scopes.size() - 1);
}

void PreparedScene::addDiagnostic(vrml::Diagnostic d)
{
    // The same problem in many shapes is reported once; a broken world says enough after 500.
    constexpr std::size_t kMax = 500;
    // The list ends at 501 entries: 500 problems and the closing notice.
    if (diagnostics.size() > kMax) return;
    if (diagnostics.size() == kMax) {
        diagnostics.push_back({{}, 0, 0, vrml::Diagnostic::Severity::Warning, "further problems not listed"});
        return;
    }
    // Only the text is compared, so the first place a message came from is the one kept.
    for (const vrml::Diagnostic &seen : diagnostics)
        if (seen.message == d.message) return;
    diagnostics.push_back(std::move(d));
}

} // namespace vistaro::render

/*
 * Fills a menu with a checkable action for each listed viewpoint, nested in submenus that follow
 * the groups' parents. Submenus are made on demand, so a group that no listed viewpoint needs does
 * not appear.
 */
#include "ViewpointMenu.h"

#include <unordered_map>

namespace vistaro::viewer {

void addViewpointActions(QMenu &menu, const std::vector<render::Viewpoint> &viewpoints,
                         const std::vector<render::ViewpointGroup> &groups, const std::vector<int> &listed, int bound,
                         const std::function<void(int)> &bind)
{
    std::unordered_map<int, QMenu *> submenus;
    // Parents are made before children; a malformed parent chain ends at the top menu.
    const std::function<QMenu *(int, int)> menuFor = [&](int g, int depth) -> QMenu * {
        // The depth limit ends cycles: with 2 groups that are each other's parent, the call at
        // depth 3 returns the top menu.
        if (g < 0 || g >= int(groups.size()) || depth > int(groups.size())) return &menu;
        if (auto it = submenus.find(g); it != submenus.end()) return it->second;
        const render::ViewpointGroup &group = groups[std::size_t(g)];
        QMenu *parent = menuFor(group.parent, depth + 1);
        QMenu *sub = parent->addMenu(group.description.isEmpty() ? QMenu::tr("Viewpoint group %1").arg(g + 1)
                                                                  : group.description);
        submenus.emplace(g, sub);
        return sub;
    };
    for (int i : listed) {
        const render::Viewpoint &vp = viewpoints[std::size_t(i)];
        QMenu *target = menuFor(vp.group, 0);
        QAction *a = target->addAction(vp.description.isEmpty() ? QMenu::tr("Viewpoint %1").arg(i + 1) : vp.description);
        a->setCheckable(true);
        a->setChecked(i == bound);
        // bind is captured by copy because the action fires after this function has returned.
        QObject::connect(a, &QAction::triggered, &menu, [bind, i] { bind(i); });
    }
}

} // namespace vistaro::viewer

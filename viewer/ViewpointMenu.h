#pragma once
// The context menu's viewpoint list: X3D ViewpointGroups as submenus holding their viewpoints.
#include "render/PreparedScene.h"

#include <QMenu>

#include <functional>
#include <vector>

namespace vistaro::viewer {

// Adds an action for each viewpoint in `listed` (indices into `viewpoints`, in menu order) to
// `menu`, each inside the submenus of its ViewpointGroups; a submenu stands where its first
// viewpoint would. The bound one is checked; choosing one calls `bind` with its index.
void addViewpointActions(QMenu &menu, const std::vector<render::Viewpoint> &viewpoints,
                         const std::vector<render::ViewpointGroup> &groups, const std::vector<int> &listed, int bound,
                         const std::function<void(int)> &bind);

} // namespace vistaro::viewer

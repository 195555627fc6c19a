// X3D ViewpointGroups in the context menu: a submenu per group (nested as written), with
// its viewpoints in file order; a group with displayed FALSE keeps its viewpoints out.
#include "ViewpointMenu.h"
#include "render/ScenePreparer.h"
#include "vrml/Reader.h"

#include <QMenu>

#include <gtest/gtest.h>

using namespace vistaro;

namespace {

// The menu as text: actions by name, submenus as "name[...]".
QString layout(const QMenu &menu)
{
    QStringList parts;
    for (QAction *a : menu.actions())
        parts << (a->menu() ? a->text() + "[" + layout(*a->menu()) + "]" : a->text() + (a->isChecked() ? "*" : ""));
    return parts.join(' ');
}

} // namespace

TEST(ViewpointMenu, GroupsBecomeSubmenusAndHiddenGroupsStayOut)
{
    auto scene = vrml::readString("#X3D V3.3 utf8\nPROFILE Immersive\n"
                                  "Viewpoint { description \"Start\" }\n"
                                  "ViewpointGroup { description \"Tour\" children [\n"
                                  "  Viewpoint { description \"Hall\" }\n"
                                  "  ViewpointGroup { children Viewpoint { description \"Stairs\" } }\n"
                                  "  Viewpoint { description \"Roof\" } ] }\n"
                                  "ViewpointGroup { description \"Secret\" displayed FALSE children [\n"
                                  "  Viewpoint { description \"Vault\" }\n"
                                  "  ViewpointGroup { description \"Deeper\" children Viewpoint { description \"Cellar\" } } ] }\n"
                                  "Viewpoint { description \"End\" }\n",
                                  "groups.x3dv");
    ASSERT_TRUE(scene->ok);
    auto prepared = render::prepareScene(*scene);
    ASSERT_EQ(prepared->viewpoints.size(), 7u);
    std::vector<int> listed;
    for (int i = 0; i < int(prepared->viewpoints.size()); ++i)
        if (prepared->viewpoints[std::size_t(i)].listed) listed.push_back(i);
    EXPECT_EQ(listed, (std::vector<int>{0, 1, 2, 3, 6}));

    QMenu menu;
    int chosen = -1;
    viewer::addViewpointActions(menu, prepared->viewpoints, prepared->viewpointGroups, listed, 2,
                                [&](int i) { chosen = i; });
    EXPECT_EQ(layout(menu), "Start Tour[Hall Viewpoint group 2[Stairs*] Roof] End");
    QMenu *tour = menu.actions().at(1)->menu();
    ASSERT_TRUE(tour);
    tour->actions().at(2)->trigger();
    EXPECT_EQ(chosen, 3);
}

// The field classes every Script engine starts with compile without the QML compiler's
// warnings (they went to stderr once per Script of a world).
#include "World.h"

#include <QString>
#include <QtGlobal>

#include <string>
#include <vector>

using vistaro::runtime::test::World;

namespace {

std::vector<std::string> &messages()
{
    static std::vector<std::string> m;
    return m;
}

void capture(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    messages().push_back(std::string(context.category ? context.category : "") + ": " + message.toStdString());
}

TEST(ScriptPrelude, CompilesWithoutWarnings)
{
    messages().clear();
    const QtMessageHandler previous = qInstallMessageHandler(capture);
    {
        World w(R"(DEF S Script { eventOut MFFloat hsv url "javascript:
            function initialize() { var c = new SFColor(1, 0, 0); hsv = c.getHSV(); }" })");
        w.rt->advance(1);
        const auto &hsv = w.def("S")->mfFloat(vistaro::vrml::FieldIndex(w.def("S")->type().find("hsv")));
        EXPECT_EQ(hsv, (std::vector<float>{0, 1, 1}));
    }
    qInstallMessageHandler(previous);
    for (const std::string &m : messages()) ADD_FAILURE() << m;
}

} // namespace

// The generated 3D assets against the arm and end-effector tables and the product configurations:
// what the models load must be there, and every joint the tables and the file name must exist.
#include "visualisation/arms/arm_configurations.h"
#include "visualisation/arms/end_effectors.h"
#include "visualisation/scene3d/stl_reader.h"
#include "visualisation/scene3d/urdf_loader.h"

#include "built_arm_configurations.h"
#include "gui_test_app.h"

#include <nlohmann/json.hpp>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <fstream>
#include <set>

using namespace arm_tables;

namespace {

const QString ASSETS = QStringLiteral(HC_BUILD_ROOT "/visualisation/assets");

// Bases are constructed in the order listed, so GuiAppFirst is ready before the test base and
// before the loader and config members.
struct AssetsTest : GuiAppFirst, ::testing::Test {
    scene3d::UrdfLoader loader{ASSETS + "/urdfs"};
    // gtest builds a new fixture for each test, so the file is parsed again each time. A missing
    // or malformed file makes parse throw during construction, and the test fails without running
    // its body.
    nlohmann::json config = [] {
        std::ifstream in(built_arm_configurations().toStdString());
        return nlohmann::json::parse(in);
    }();

    // Records a failure but still returns null when loading fails, because a function that returns
    // a value cannot use ASSERT. Callers therefore assert on the result before they dereference
    // it.
    std::unique_ptr<scene3d::UrdfModel> load(const QString &file, const QString &base = "base_link")
    {
        auto result = loader.load(file, -1, base);
        EXPECT_TRUE(result.model) << result.error.toStdString();
        // The model is a member of result, not a local, so it would not be moved implicitly, and a
        // unique_ptr cannot be copied.
        return std::move(result.model);
    }
};

// The line an asset belongs to, by its package.
QString line_of(const QString &urdf)
{
    if (urdf.startsWith("velto_"))
        return "velto";
    // The second prefix is needed because zvl_morvic paths do not begin with morvic_.
    if (urdf.startsWith("morvic_") || urdf.startsWith("zvl_morvic"))
        return "morvic";
    if (urdf.startsWith("HX-"))
        return "hx";
    return "hn";
}

// Mimic joints are left out because they follow another joint, and other types, such as fixed, are
// not counted.
std::set<QString> driven_joints(const scene3d::UrdfModel &model)
{
    std::set<QString> out;
    for (const auto &[name, joint] : model.joint_dict)
        if ((joint->type == "revolute" || joint->type == "prismatic") && !joint->mimic)
            out.insert(name);
    return out;
}

TEST_F(AssetsTest, EveryArmModelLoadsWithExactlyTheJointsOfItsTableEntry)
{
    for (const auto &[product, entry] : ARM_TABLE()) {
        const auto &vis = config[product.toStdString()]["visualisation"];
        // The table's path wins; only an entry without one, such as ProductHN2, reads it from the
        // configuration.
        const QString urdf = entry.urdf.isEmpty() ? QString::fromStdString(vis.value("urdf", std::string())) : entry.urdf;
        auto model = load(urdf, QString::fromStdString(vis.value("base_name", std::string("base_link"))));
        ASSERT_TRUE(model) << product.toStdString();
        std::set<QString> keys;
        for (const auto &[name, record] : entry.joints)
            keys.insert(name);
        // Equality catches both mistakes: a movable joint without a record and a record without a
        // movable joint. ProductVelto3, for instance, must yield exactly velto_axis_a,
        // velto_axis_b and velto_axis_c.
        EXPECT_EQ(driven_joints(*model), keys) << product.toStdString();
        // This is a weaker check: a configured joint need only exist, whatever its type.
        for (const auto &joint : vis["joints"])
            EXPECT_TRUE(model->joint(QString::fromStdString(joint["name"].get<std::string>()))) << product.toStdString();
        // Every end effector of the arm's line finds the link it hangs on.
        const bool has_jaw = std::any_of(entry.joints.begin(), entry.joints.end(),
                                         [](const auto &j) { return j.second.kind == ARROW::EFFECTOR; });
        // Arms with no EFFECTOR joint are skipped; the others are paired with end effectors by the
        // prefix of the URDF path.
        for (const auto &[end_effector, ee] : EFFECTOR_TABLE())
            if (has_jaw && line_of(ee.urdf) == line_of(urdf))
                EXPECT_TRUE(model->link(ee.parent_link)) << product.toStdString() << " " << ee.name.toStdString();
    }
}

TEST_F(AssetsTest, EveryEndEffectorDrivesItsLinkageJointAndItsOtherHalvesFollow)
{
    for (const auto &[end_effector, entry] : EFFECTOR_TABLE()) {
        auto model = load(entry.urdf);
        ASSERT_TRUE(model) << entry.name.toStdString();
        // Exactly one free joint may remain, so a second half that lacks its mimic tag fails here.
        EXPECT_EQ(driven_joints(*model), std::set<QString>{entry.driven_joint}) << entry.name.toStdString();
        auto *driven = model->joint(entry.driven_joint);
        ASSERT_TRUE(driven);
        driven->set_position(0.3);
        // The sign counts too: a follower that read -0.3 would fail, so halves that move in
        // opposite directions must differ in something other than their joint value.
        for (const auto &[name, joint] : model->joint_dict)
            if (joint->mimic)
                EXPECT_DOUBLE_EQ(joint->current_value(), 0.3) << entry.name.toStdString() << " " << name.toStdString();
    }
}

TEST_F(AssetsTest, TheLinksAndJointsTheModelsMoveExist)
{
    // Rows with empty lists still check that the file loads with base_link as its base.
    struct Need {
        const char *urdf;
        std::vector<const char *> links, joints;
    } const needs[] = {
        {"velto_description/urdf/velto_5_probe.urdf", {"velto_probe_link"}, {}},
        {"morvic_description/urdf/morvic_7.urdf",
         {"morvic_1023_1_end_link", "morvic_1026_1_joint_link", "morvic_jaws_base_link"},
         {"morvic_1023_1_end_joint", "morvic_1026_1_end_joint", "morvic_a_base_joint", "morvic_b_base_joint",
          "morvic_c_base_joint", "morvic_d_base_joint", "morvic_e_base_joint", "morvic_f_base_joint"}},
        {"morvic_description/urdf/morvic_5.urdf", {"morvic_1023_1_end_link"},
         {"morvic_1023_1_end_joint", "morvic_a_base_joint", "morvic_b_base_joint", "morvic_c_base_joint", "morvic_d_base_joint"}},
        {"HX-V005/urdf/HX-7001-V005.urdf", {"ee_base_link", "ee_end_link"}, {"ee_base_joint"}},
        {"morvic_description/urdf/HS2_1070.urdf", {}, {}},
        {"zvl_morvic_description_mk2/urdf/HS2_1070.urdf", {}, {}},
    };
    for (const auto &need : needs) {
        auto model = load(need.urdf);
        ASSERT_TRUE(model) << need.urdf;
        for (const char *link : need.links)
            EXPECT_TRUE(model->link(link)) << need.urdf << " " << link;
        for (const char *joint : need.joints)
            EXPECT_TRUE(model->joint(joint)) << need.urdf << " " << joint;
    }
}

TEST_F(AssetsTest, EveryFileAModelNamesIsThereAndEveryMeshReads)
{
    QStringList meshes;
    int urdfs = 0;
    QDirIterator it(ASSETS + "/urdfs", {"*.urdf"}, QDir::Files, QDirIterator::Subdirectories);
    // The re delimiter is required because the pattern contains a closing bracket followed by a
    // quote, which would end a plain raw string early.
    const QRegularExpression named(R"re(filename="([^"]+)")re");
    while (it.hasNext()) {
        const QString path = it.next();
        ++urdfs;
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        auto matches = named.globalMatch(QString::fromUtf8(f.readAll()));
        while (matches.hasNext()) {
            const QString address = matches.next().captured(1);
            EXPECT_TRUE(address.startsWith("package://")) << path.toStdString();
            QString error;
            const QString file = loader.resolve(address, path, error);
            EXPECT_TRUE(QFile::exists(file)) << address.toStdString() << " " << error.toStdString();
            meshes << file;
        }
    }
    // Without this, a wrong or empty folder would leave the loop unrun and the URDF checks would
    // pass.
    EXPECT_GT(urdfs, 0);
    // These lie in models, outside the folder walked above, so they are added by name.
    for (const char *model : {"curved_arrow.stl", "straight_arrow.stl", "probe_dummy.stl", "probe_end.stl"})
        meshes << ASSETS + "/models/" + model;
    for (const QString &mesh : meshes) {
        const auto read = scene3d::read_stl(mesh);
        ASSERT_TRUE(read.mesh) << read.error.toStdString();
        EXPECT_GT(read.mesh->indices.size(), 0u) << mesh.toStdString();
    }
}

} // namespace

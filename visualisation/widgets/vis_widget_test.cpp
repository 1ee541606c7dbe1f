// The main view's arm list and selection: a second click unselects, and a model that goes away
// never stays listed or selected, however it went.
#include "vis_scene_fixture.h"

#include <QTest>

#include <iostream>
#include <sstream>

namespace {

struct FakeArmModel : arm_display::ArmModel {
    QPointer<QQuick3DNode> node;
    int selection_changes = 0;
    void set_selected(bool on) override
    {
        ++selection_changes;
        ArmModel::set_selected(on);
    }
    QObject *scene_object() const override { return node; }
};

class VisWidgetTest : public VisSceneFixture, public ::testing::Test {
protected:
    std::unique_ptr<FakeArmModel> a = std::make_unique<FakeArmModel>();
    std::unique_ptr<FakeArmModel> b = std::make_unique<FakeArmModel>();
    void SetUp() override
    {
        a->node = new QQuick3DNode;
        a->node->setParent(main_view);
        main_view->add_arm_model(a.get());
        main_view->add_arm_model(b.get());
    }
};

TEST_F(VisWidgetTest, AddedModelHangsFromTheBaseAndIsListedOnce)
{
    EXPECT_EQ(a->node->parentItem(), main_view->base());
    main_view->add_arm_model(a.get());
    EXPECT_EQ(VisWidget::arms(), (std::vector<arm_display::ArmModel *>{a.get(), b.get()}));
}

TEST_F(VisWidgetTest, SelectingMarksOneArmAndNothingUnselects)
{
    QSignalSpy changed(main_view, &VisWidget::selected_arm_changed);
    EXPECT_EQ(main_view->set_selected_arm(a.get()), a.get());
    EXPECT_TRUE(a->selected());
    EXPECT_FALSE(b->selected());
    EXPECT_EQ(main_view->set_selected_arm(b.get()), b.get());
    EXPECT_FALSE(a->selected());
    EXPECT_TRUE(b->selected());
    // A second click selects nothing: no arm stays marked or selected.
    EXPECT_EQ(main_view->set_selected_arm(nullptr), nullptr);
    EXPECT_EQ(main_view->get_selected_arm(), nullptr);
    EXPECT_FALSE(a->selected());
    EXPECT_FALSE(b->selected());
    EXPECT_EQ(changed.count(), 3);
}

TEST_F(VisWidgetTest, ModelThatGoesAwayIsNeitherListedNorSelected)
{
    main_view->set_selected_arm(a.get());
    a.reset();
    EXPECT_EQ(VisWidget::arms(), (std::vector<arm_display::ArmModel *>{b.get()}));
    EXPECT_EQ(main_view->get_selected_arm(), nullptr);
    // Removing without destroying does the same.
    main_view->set_selected_arm(b.get());
    main_view->remove_arm_model(b.get());
    EXPECT_TRUE(VisWidget::arms().empty());
    EXPECT_EQ(main_view->get_selected_arm(), nullptr);
    // And a model that was never listed cannot become the selected one.
    FakeArmModel stranger;
    EXPECT_EQ(main_view->set_selected_arm(&stranger), nullptr);
}

TEST_F(VisWidgetTest, IsASingletonReachedThroughGetInstance)
{
    EXPECT_EQ(VisWidget::getInstance(), main_view);
    try {
        VisWidget second(context, scene_base.get(), &library);
        FAIL() << "a second main view was made";
    } catch (const std::logic_error &e) {
        EXPECT_STREQ(e.what(), "vis_widget VisWidget(): This Class has already been initialised!");
    }
    EXPECT_EQ(VisWidget::getInstance(), main_view);
    EXPECT_EQ(main_view->name(), "main_view");
    // The base turns the scene so that Z is up: its Z axis is the scene's Y.
    const QVector3D up = main_view->base()->mapDirectionToScene(QVector3D(0, 0, 1));
    EXPECT_LT((up - QVector3D(0, 1, 0)).length(), 1e-5f);

    delete main_view;
    std::ostringstream out;
    std::streambuf *old = std::cout.rdbuf(out.rdbuf());
    VisWidget *none = VisWidget::getInstance();
    std::cout.rdbuf(old);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(out.str(), "vis_widget getInstance() error VisWidget not initialised\n");
}

} // namespace

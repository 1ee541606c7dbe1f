// The configuration editor's rows against a recording connection: value texts, agreement
// colours and significant figures; sends that refuse what is not a finite number; files saved
// and loaded (deprecated names, the envelope, files that yield nothing, the recent list); the
// production auto-save's count; FORMAT asked first; and the layout drawn at 1280x800.
#include "configui/configui.h"

#include "HC_Core/commconnection.h"
#include "HC_Core/sending_switch.h"
#include "editor_rows.h"
#include "gui_test_app.h"
#include "qt_test_support.h"
#include "recording_connection.h"
#include "temp_home.h"
#include "testing/qmltesting.h"
#include "zvstyle_v3/zvstyle.h"

#include "hc_asyncio.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

using testing::HasSubstr;

namespace {

// Rows are found through a static lookup and are shared by the tests, so a text typed through this
// reference stays until something clears it. Throwing on an unknown packet ends the test with an
// exception and lets callers use the result without a null test.
PacketUI &row(PacketID id)
{
    PacketUI *r = ConfigUI::row_by_id(int(id));
    if (!r)
        throw std::runtime_error("no row");
    return *r;
}

// The texts come in line order, which is the order of the prototype's data names, so tests can
// compare them with a plain list. A field without an entry reads "None".
QStringList typed(const PacketUI &r)
{
    QStringList out;
    for (const ParameterLine *line : r.lines())
        out << line->tx_text();
    return out;
}

// The first item below `root` in the visual tree with this object name (delegates of a list are
// not QObject children of the layout).
QQuickItem *find_item(QQuickItem *root, const QString &name)
{
    // The search goes depth first and tests `root` itself before its children. With several items
    // of the same name, as in a list of text fields, the one met earliest in child order is
    // returned.
    if (root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *found = find_item(child, name))
            return found;
    return nullptr;
}

// ASSERT_TRUE leaves just this helper when the open fails: the test is marked as failed but its
// caller runs on. The file is closed when `f` goes out of scope, so the text is on disk before the
// editor reads it.
void write_text(const QString &path, const QByteArray &text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// GuiAppFirst stands first among the bases, so it is constructed before testing::Test and before
// the members below, some of which are Qt objects.
class Editor : public GuiAppFirst, public testing::Test {
protected:
    // Runs once for the suite. The intervals are static and cut to a millisecond so that polling
    // and delayed requests don't slow the tests. The rows are also built just once, which is why
    // SetUp has to empty them.
    static void SetUpTestSuite()
    {
        gui_test_app();
        ConfigUI::timing.row_interval_ms = 1;
        ConfigUI::timing.auto_save_check_ms = 1;
        ConfigUI::timing.select_connection_ms = 1;
        PacketUI::request_after_send_ms = 1;
        build_editor_rows();
    }
    void SetUp() override
    {
        // Paired with the uninstall at the end of TearDown.
        sending_switch::install_plain(true);
        link = std::make_unique<RecordingConnection>();
        link->name = QStringLiteral("bench");
        link->is_connected = true;
        editor = std::make_unique<ConfigUI>();
        editor->on_layout();
        editor->set_connection(link.get());
        // The shared rows still hold what the previous test typed and received. Without this a
        // test that expects "None" or a count of answers would depend on the order in which tests
        // run.
        for (const auto &r : ConfigUI::all_rows()) {
            r->clear_tx();
            r->clear_rx();
        }
        // This flag is static too; left on by an earlier test it would shorten the received texts
        // that other tests compare.
        ParameterLine::sigfig_enabled = false;
    }
    void TearDown() override
    {
        // The order matters. The editor goes first because it was given the raw link pointer. The
        // rows outlive it, and setting their connection to null makes them remove their callbacks,
        // which needs the link to be still there. Only then can the link be destroyed.
        editor.reset();
        for (const auto &r : ConfigUI::all_rows())
            r->set_connection(nullptr);
        link.reset();
        sending_switch::uninstall();
    }

    TempHome home;
    QTemporaryDir dir;
    // Declared before the editor, so that member destruction, which runs in reverse order, also
    // ends the editor before its link.
    std::unique_ptr<RecordingConnection> link;
    std::unique_ptr<ConfigUI> editor;
};

TEST(ValueText, RealsAndWholeNumbersAsTheEditorWritesThem)
{
    struct Case {
        double value;
        bool is_float;
        const char *text;
    };
    // A whole real keeps ".0" to differ from an integer field: 12.0 gives "12.0" while 7 with
    // is_float false gives "7". A text with an exponent gets no ".0". The 0.1f case is a float
    // widened to double, and its text shows the float's error at the fifteenth significant digit.
    for (const Case &c : {Case{0.00012, true, "0.00012"}, Case{12.0, true, "12.0"}, Case{-0.5, true, "-0.5"},
                          Case{0.1f, true, "0.100000001490116"}, Case{1e20, true, "1e+20"}, Case{12.25, true, "12.25"},
                          Case{0.0, true, "0.0"}, Case{7, false, "7"}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(configui::value_text(c.value, c.is_float), QString::fromLatin1(c.text));
    }
}

TEST(Agreement, ColoursFollowWhatWasReceivedAndTyped)
{
    struct Case {
        std::optional<double> received;
        const char *typed;
        bool is_float;
        configui::Agreement state;
        QColor color;
    };
    const QColor none(0, 0, 0, 0), yellow = QColor::fromRgbF(1, 1, 0, 0.3), green = QColor::fromRgbF(0, 1, 0, 0.3),
                 red = QColor::fromRgbF(1, 0, 0, 0.3);
    using A = configui::Agreement;
    // Agreement is judged at float32 precision: 0.100000001 and 0.1 round to the same float and
    // are Equal, while 0.1001 is a different one. State None covers two situations that the colour
    // tells apart: nothing received is transparent, and received with nothing typed is yellow.
    for (const Case &c : {Case{std::nullopt, "1.0", true, A::None, none}, Case{1.0, "None", true, A::None, yellow},
                          Case{1.0, "", true, A::None, yellow}, Case{0.100000001, "0.1", true, A::Equal, green},
                          Case{12.0, "12", true, A::Equal, green}, Case{0.1, "0.1001", true, A::Unequal, red},
                          Case{3, "4", false, A::Unequal, red}}) {
        SCOPED_TRACE(c.typed);
        // With nothing received the text is passed empty, matching the empty optional.
        const auto r = configui::compare_field(c.received,
                                               c.received ? configui::value_text(*c.received, c.is_float) : QString(),
                                               QString::fromLatin1(c.typed), c.is_float);
        EXPECT_EQ(r.state, c.state);
        EXPECT_EQ(r.color, c.color);
    }
}

TEST(SignificantFigures, TheReceivedTextIsCutToThePrecisionTyped)
{
    struct Case {
        const char *received, *typed, *shown;
    };
    // The text is cut, not rounded: 12.4999999 beside a typed 12.5 shows 12.4999, where rounding
    // would give 12.5 and hide the difference. Some digits beyond the typed ones stay for the same
    // reason. A minus sign and leading zeros don't use up digits, a short text such as 12.0 is
    // left as it is, and 123456.5 loses its point along with the fraction.
    for (const Case &c : {Case{"12.4999999", "12.5", "12.4999"}, Case{"-12.4999999", "-12.5", "-12.4999"},
                          Case{"0.000123456789", "0.00012", "0.0001234"}, Case{"100.123456", "100.123456", "100.123456"},
                          Case{"12.0", "12", "12.0"}, Case{"123456.5", "123456", "123456"}}) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(configui::sigfig_text(QString::fromLatin1(c.received), QString::fromLatin1(c.typed)),
                  QString::fromLatin1(c.shown));
    }
}

TEST_F(Editor, AFieldWithSignificantFiguresOnShowsTheReceivedValueAtTheTypedPrecision)
{
    ParameterLine *line = row(PacketID::VELOCITY).lines().front();
    line->set_tx_text(QStringLiteral("12.5"));
    line->set_rx_value(12.4999999);
    EXPECT_EQ(line->rx_text(), QStringLiteral("12.4999999"));
    // No new value arrives between the checks: the shown text must be worked out again from the
    // value the line already holds.
    editor->toggle_sigfig_default(true);
    EXPECT_EQ(line->rx_text(), QStringLiteral("12.4999"));
    editor->toggle_sigfig_default(false);
}

TEST_F(Editor, ATypedTextThatIsNotAFiniteNumberIsNeverSent)
{
    PacketUI &gains = row(PacketID::POSITION_GAIN); // KO has a default, the others none
    // These texts fail in different ways: no number, two values that are not finite, one too large
    // for a double, and a decimal comma.
    for (const char *bad : {"abc", "nan", "inf", "1e999", "1,5"}) {
        SCOPED_TRACE(bad);
        // Emptied for each text so that the check at the end of the round speaks of this send
        // alone.
        link->send_queue().clear();
        // The bad text sits at index 2, which is KD. The last field is "None" but has a default,
        // so the bad text is the sole reason for a refusal.
        const QStringList values{"1", "2", bad, "4", "5", "None"};
        for (int i = 0; i < 6; ++i)
            gains.lines()[i]->set_tx_text(values[i]);
        const QString message = gains.do_send(false);
        EXPECT_THAT(message.toStdString(), HasSubstr("KD"));
        EXPECT_THAT(message.toStdString(), HasSubstr(bad));
        EXPECT_TRUE(gains.lines()[2]->marked());
        EXPECT_FALSE(gains.lines()[0]->marked());
        EXPECT_TRUE(link->send_queue().empty());
    }
    // Every bad text is named, also beside a field that lacks a value.
    gains.lines()[0]->set_tx_text(QStringLiteral("None"));
    // KD still holds "1,5" from the last round of the loop. KP is "None" without a default, which
    // would stop the send by itself, but do_send looks for bad texts in a first pass, so the
    // message names KD and MI rather than KP.
    gains.lines()[4]->set_tx_text(QStringLiteral("x"));
    EXPECT_THAT(gains.do_send(false).toStdString(), HasSubstr("KD \"1,5\", MI \"x\" is not a number"));
    gains.lines()[0]->set_tx_text(QStringLiteral("1"));
    gains.lines()[4]->set_tx_text(QStringLiteral("5"));
    // Typing mends the mark; "None" takes KO's default, and a field without one stops the send.
    gains.lines()[2]->set_tx_text(QStringLiteral("3"));
    // The mark goes as soon as the text is set, without waiting for another send.
    EXPECT_FALSE(gains.lines()[2]->marked());
    EXPECT_EQ(gains.do_send(false), QString());
    ASSERT_EQ(link->send_queue().size(), 1u);
    // The closing 1 was not typed: it is KO's default, put in place of "None".
    EXPECT_EQ(link->send_queue().front().data.to_doubles(), (std::vector<double>{1, 2, 3, 4, 5, 1}));
    link->send_queue().clear();
    gains.lines()[0]->set_tx_text(QStringLiteral("None"));
    EXPECT_THAT(gains.do_send(false).toStdString(), HasSubstr("KP needs a value"));
    EXPECT_TRUE(link->send_queue().empty());

    // The editor's own send says why on its message line.
    editor->send_row(&gains);
    // do_send hands the reason back as its return value; send_row has to carry it to the message
    // line.
    EXPECT_THAT(editor->message().toStdString(), HasSubstr("KP needs a value"));
}

TEST_F(Editor, ASavedFileLoadsBackToTheSameTypedTexts)
{
    row(PacketID::VELOCITY).lines()[0]->set_tx_text(QStringLiteral("0.00012"));
    // MODE holds a whole number, so its text must come back as "8" and not "8.0".
    row(PacketID::MODE).lines()[0]->set_tx_text(QStringLiteral("8"));
    // The real numbers are typed in the form value_text writes. A typed "12" would load back as
    // "12.0" and the comparison of texts would fail though the value is the same.
    const QStringList gains{"1.5", "0.0", "-2.25", "None", "12.0", "1.0"};
    for (int i = 0; i < 6; ++i)
        row(PacketID::POSITION_GAIN).lines()[i]->set_tx_text(gains[i]);
    const QString path = dir.filePath(QStringLiteral("board.json"));
    ASSERT_TRUE(editor->save_path(path));

    // Emptied first, so that matching texts afterwards can only have come from the file.
    for (const auto &r : ConfigUI::all_rows())
        r->clear_tx();
    row(PacketID::POSITION).lines()[0]->set_tx_text(QStringLiteral("99.0")); // cleared by the load
    ASSERT_TRUE(editor->load_path(path));
    EXPECT_EQ(typed(row(PacketID::VELOCITY)), QStringList{"0.00012"});
    EXPECT_EQ(typed(row(PacketID::MODE)), QStringList{"8"});
    EXPECT_EQ(typed(row(PacketID::POSITION_GAIN)), gains);
    EXPECT_EQ(typed(row(PacketID::POSITION)), QStringList{"None"});
    EXPECT_EQ(editor->current_file_name(), QStringLiteral("board.json"));
    EXPECT_EQ(editor->recent_files().front(), path);
}

TEST_F(Editor, DeprecatedNamesArraysAndTheEnvelopeLoad)
{
    const QString path = dir.filePath(QStringLiteral("old.json"));
    // The records sit in a list inside an object, and the load must reach through to them. The ids
    // are taken from PacketID so that the text follows the enum.
    write_text(path, R"({
    "py/object": "something",
    "py/seq": [
        {"name": "COMPLIANCE_PARAMETERS", "id": )" + QByteArray::number(int(PacketID::COMPLIANCE_PARAMETERS)) + R"(,
         "values": {"wind_down_alpha": 0.5, "backdrive_efficiency": null, "alpha": 2, "beta": 0.25}},
        {"name": "POSITION_GAIN", "id": )" + QByteArray::number(int(PacketID::POSITION_GAIN)) + R"(, "values": [1, null, 3]},
        {"name": "UNKNOWN", "id": 4000, "values": 1},
        {"name": "MODE", "id": 1}
    ]
}
)");
    // The record with an unknown id and the MODE record without values must not stop the others
    // from loading.
    ASSERT_TRUE(editor->load_path(path));
    // Named values go to their fields by name. An explicit null gives "None", and the integer 2
    // becomes "2.0" because the packet's type is float.
    EXPECT_EQ(typed(row(PacketID::COMPLIANCE_PARAMETERS)), (QStringList{"0.5", "None", "2.0", "0.25"}));
    // An array is matched by position. load_values writes nothing for a null in an array, so the
    // second "None" is what the row held after clearing, as are the three fields past the end of
    // the array.
    EXPECT_EQ(typed(row(PacketID::POSITION_GAIN)), (QStringList{"1.0", "None", "3.0", "None", "None", "None"}));
    EXPECT_EQ(typed(row(PacketID::MODE)), QStringList{"None"});
}

TEST_F(Editor, AFileThatYieldsNothingLeavesTheEditorAndTheRecentList)
{
    row(PacketID::VELOCITY).lines()[0]->set_tx_text(QStringLiteral("5.0"));
    const QString good = dir.filePath(QStringLiteral("good.json"));
    ASSERT_TRUE(editor->save_path(good));
    ASSERT_TRUE(editor->load_path(good));
    // Four ways to yield nothing: a valid but empty list, JSON that breaks off, an object without
    // records, and no file. The last has a default QByteArray, which is null, so the loop skips
    // writing it.
    for (const auto &[name, text] : std::vector<std::pair<const char *, QByteArray>>{
             {"empty.json", "[]"}, {"broken.json", "[{\"name\": "}, {"object.json", "{\"a\": 1}"}, {"missing.json", {}}}) {
        SCOPED_TRACE(name);
        const QString path = dir.filePath(QString::fromLatin1(name));
        if (!text.isNull())
            write_text(path, text);
        EXPECT_FALSE(editor->load_path(path));
        // The typed text must survive, so a load has to find out that the file yields something
        // before it clears the rows.
        EXPECT_EQ(typed(row(PacketID::VELOCITY)), QStringList{"5.0"});
        EXPECT_EQ(editor->current_file_name(), QStringLiteral("good.json"));
        EXPECT_FALSE(editor->recent_files().contains(path));
        EXPECT_EQ(editor->recent_files().front(), good);
    }
}

TEST_F(Editor, TheRecentListKeepsTheFifteenOpenedLastAcrossEditors)
{
    // Sixteen files are opened for a list of fifteen, so f0 drops off and f1 is the oldest left,
    // with the latest at the front.
    for (int i = 0; i < 16; ++i) {
        row(PacketID::VELOCITY).lines()[0]->set_tx_text(QString::number(i) + QStringLiteral(".0"));
        const QString path = dir.filePath(QStringLiteral("f%1.json").arg(i));
        ASSERT_TRUE(editor->save_path(path));
        ASSERT_TRUE(editor->load_path(path));
    }
    ASSERT_EQ(editor->recent_files().size(), 15);
    EXPECT_EQ(editor->recent_files().front(), dir.filePath(QStringLiteral("f15.json")));
    EXPECT_EQ(editor->recent_files().back(), dir.filePath(QStringLiteral("f1.json")));
    // The first editor is still alive here, so the list must be available to others from the
    // moment of opening, not from the editor's end.
    ConfigUI next;
    next.on_layout();
    EXPECT_EQ(next.recent_files(), editor->recent_files());
}

TEST_F(Editor, SearchAndFiltersPickTheirRows)
{
    // The mixed case is on purpose: the search must find POSITION_GAIN whatever the case of the
    // query.
    editor->set_search_query(QStringLiteral("Position_Gain"));
    editor->apply_search();
    std::set<int> ids;
    for (PacketUI *r : editor->shown_rows())
        ids.insert(r->id());
    EXPECT_TRUE(ids.contains(int(PacketID::POSITION_GAIN)));
    EXPECT_FALSE(ids.contains(int(PacketID::MODE)));
    // A query without a match empties the list instead of falling back to showing the rows as
    // before.
    editor->set_search_query(QStringLiteral("no such word at all"));
    editor->apply_search();
    EXPECT_TRUE(editor->shown_rows().empty());
    editor->show_all_packet_widgets();
    EXPECT_EQ(editor->shown_rows().size(), ConfigUI::all_rows().size());

    row(PacketID::VELOCITY).lines()[0]->set_tx_text(QStringLiteral("1.0"));
    row(PacketID::VELOCITY).data_received({2.0});
    // 0.1 and 0.100000001 differ as doubles but are the same float32, so POSITION must stay out of
    // the mismatch list. VELOCITY, 1.0 against 2.0, is the one row left; rows without both a typed
    // and a received value don't count.
    row(PacketID::POSITION).lines()[0]->set_tx_text(QStringLiteral("0.1"));
    row(PacketID::POSITION).data_received({0.100000001});
    editor->show_mismatch();
    ASSERT_EQ(editor->shown_rows().size(), 1u);
    EXPECT_EQ(editor->shown_rows().front()->id(), int(PacketID::VELOCITY));
}

TEST_F(Editor, AutoSaveCountsTheShownRowsThatAnswered)
{
    // Every board answer but two packets'.
    const std::set<int> silent{int(PacketID::POSITION_GAIN), int(PacketID::VELOCITY)};
    // Captures `silent` by reference, which works because the set lives until the end of the test.
    // An empty optional stands for a board that doesn't answer.
    link->answer = [&](int, int packet) -> std::optional<PacketValue> {
        if (silent.contains(packet))
            return std::nullopt;
        // Eight values serve packets of different widths, since a row ignores values beyond its
        // last line.
        return PacketValue::floats(std::vector<float>(8, 1.0f));
    };
    editor->auto_get_and_save_file();
    // Without a folder the call must refuse at once, which is why the status is checked with no
    // waiting.
    EXPECT_EQ(editor->auto_save_status(), QStringLiteral("No folder selected"));
    editor->set_auto_save_folder(dir.path());
    editor->set_auto_save_file_name(QStringLiteral("C.json"));
    editor->auto_get_and_save_file();
    // The save finishes while the event loop runs, so the test waits for the start of the final
    // status instead of checking it straight after the call.
    ASSERT_TRUE(run_until([&] { return editor->auto_save_status().startsWith(QStringLiteral("Save Config")); },
                          std::chrono::seconds(20)));
    // A packet without data is never requested, so it never has data either.
    const int m = int(editor->shown_rows().size());
    int answering = 0;
    // The expected count is worked out from the rows themselves, so adding a packet to the program
    // doesn't break the test. The silent packets count in the total but not among those that
    // answered.
    for (PacketUI *r : editor->shown_rows())
        answering += r->prototype().data_type != DataType::NONE && !silent.contains(r->id()) ? 1 : 0;
    EXPECT_EQ(editor->auto_save_status(),
              QStringLiteral("Save Config Successful. Got %1 of %2 packets.").arg(answering).arg(m));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("C.json"))));
}

TEST_F(Editor, FormatAsksFirstAndNamesTheBoard)
{
    editor->set_device_id(0x13);
    // Clears what was recorded before the question, so that the next checks see just what the
    // format command sends.
    link->sent.clear();
    // This call may only put the question; the packet goes out from confirm(true). The test goes
    // through a refusal first, then asks again, because a refusal withdraws the question.
    editor->do_format_flash();
    EXPECT_THAT(editor->confirm_text().toStdString(), HasSubstr("0x13"));
    EXPECT_TRUE(link->sent.empty());
    editor->confirm(false);
    EXPECT_TRUE(editor->confirm_text().isEmpty());
    EXPECT_TRUE(link->sent.empty());
    editor->do_format_flash();
    editor->confirm(true);
    ASSERT_EQ(link->sent.size(), 1u);
    EXPECT_EQ(link->sent.front().device_id, 0x13);
    EXPECT_EQ(link->sent.front().packet_id, int(PacketID::FORMAT));
    // The board changed between the question and the answer: nothing is formatted.
    link->sent.clear();
    editor->do_format_flash();
    editor->set_device_id(2);
    editor->confirm(true);
    // Looks for FORMAT alone rather than for an empty list, so other packets sent on a change of
    // board don't fail the test.
    for (const auto &s : link->sent)
        EXPECT_NE(s.packet_id, int(PacketID::FORMAT));
    editor->set_device_id(1);
}

TEST_F(Editor, TheLayoutIsDrawnWithColouredFieldsATooltipAndTheFormatQuestion)
{
    auto engine = zvstyle_v3::qmltest::make_engine();
    QQuickWindow window;
    window.setColor(zvstyle_v3::colors::BACKGROUND_COLOUR);
    window.resize(1280, 800);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Created before the component so that warnings raised while the layout loads are recorded as
    // well; they are checked at the very end.
    zvstyle_v3::qmltest::WarningRecorder warnings;
    QQmlComponent component(engine.get(), QUrl::fromLocalFile(QDir(QStringLiteral(HC_BUILD_ROOT)).filePath(QString::fromLatin1(ConfigUI::LAYOUT))));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    // The controller is passed as an initial property, so bindings find it set when they are first
    // evaluated.
    std::unique_ptr<QObject> made(component.createWithInitialProperties({{"controller", QVariant::fromValue(editor.get())}}));
    auto *item = qobject_cast<QQuickItem *>(made.get());
    ASSERT_TRUE(item);
    // A visual parent is needed for the item to be drawn in the window. It doesn't take ownership:
    // `made` still deletes the item, and before the window, being declared later.
    item->setParentItem(window.contentItem());
    item->setX(10);
    item->setY(10);

    editor->show_p_group(QStringLiteral("GAINS"));
    PacketUI &gains = row(PacketID::POSITION_GAIN);
    // Chosen against the values received below to show the different looks: 1.5 and 0.1 agree,
    // "None" has nothing to compare, 7 meets 8, and "abc" is not a number.
    const QStringList texts{"1.5", "0.1", "None", "7", "abc", "1.0"};
    for (int i = 0; i < 6; ++i)
        gains.lines()[i]->set_tx_text(texts[i]);
    // Called for its mark on "abc"; the send itself is refused. It must come before data_received
    // because do_send clears the received values.
    gains.do_send(false);
    gains.data_received({1.5, 0.100000001, 2.0, 8.0, 1.0, 1.0});
    row(PacketID::VELOCITY).data_received({0.00012});
    row(PacketID::VELOCITY).lines()[0]->set_tx_text(QStringLiteral("0.00012"));
    run_for(std::chrono::milliseconds(300));
    // Checks that a picture was written, not what it shows; the file is there to be looked at.
    EXPECT_TRUE(window.grabWindow().save(test_artifact(QStringLiteral("configui_rows.png"))));

    // The tooltip of a field with a comment.
    QObject *tooltip = item->findChild<QObject *>(QStringLiteral("tooltip"));
    ASSERT_TRUE(tooltip);
    // show_at belongs to the QML object, so it is called by name through the meta-object, with its
    // arguments wrapped as QVariant.
    QMetaObject::invokeMethod(tooltip, "show_at", Q_ARG(QVariant, QStringLiteral("The integral gain of the position loop, in current per position error per second.")),
                              Q_ARG(QVariant, 300.0), Q_ARG(QVariant, 60.0));
    editor->set_device_id(3);
    editor->do_format_flash();
    run_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(window.grabWindow().save(test_artifact(QStringLiteral("configui_tooltip_and_format.png"))));
    editor->confirm(false);
    editor->set_device_id(1);

    // Escape in a text field leaves the field, not the editor; Escape in the editor opens the
    // factory tab.
    int factory_opened = 0;
    // open_factory is static while the counter is a local captured by reference, so it has to be
    // reset before the test ends.
    ConfigUI::open_factory = [&] { ++factory_opened; };
    QQuickItem *field = find_item(item, QStringLiteral("tx"));
    ASSERT_TRUE(field);
    field->forceActiveFocus();
    // Focus is awaited first; a key sent earlier would not reach the text field and the check
    // would prove nothing.
    ASSERT_TRUE(run_until([&] { return field->hasActiveFocus(); }));
    QTest::keyClick(&window, Qt::Key_Escape);
    run_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(field->hasActiveFocus());
    EXPECT_EQ(factory_opened, 0);
    run_for(std::chrono::milliseconds(150));
    item->forceActiveFocus();
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_TRUE(run_until([&] { return factory_opened == 1; }));
    ConfigUI::open_factory = {};
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();
}

} // namespace

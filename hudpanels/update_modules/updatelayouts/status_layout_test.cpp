// The update dialog's status box: shortened and highlighted lines, the two histories, errors and
// warnings, and the flash while the operator must act.
#include "hudpanels/update_modules/updatelayouts/status_layout.h"

#include "hudpanels/update_modules/update_modal.h"
#include "qt_test_support.h"
#include "zvstyle_v3/zvstyle.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {
// Markup that highlighted parts are expected to carry. The tests compare it character for
// character, so the tag order matters as well as the colour.
const QString YELLOW_ON = QStringLiteral("[b][color=ffff00]");
const QString YELLOW_OFF = QStringLiteral("[/color][/b]");
} // namespace

// One call to add_persist_status() feeds both histories: the shortened line goes to the persistent
// one and the full text to the verbose one. Toggling only changes which of them text() returns.
TEST(StatusLayout, ChoiceInstructionIsOneShortLineWithAllFourInDetails)
{
    StatusLayout status;
    status.add_persist_status(UpdateModal::choice_instruction());
    // 66 characters at most before highlighting, cut after a whole word.
    const QString shown = QStringLiteral("Please select an update folder. ") + YELLOW_ON + QStringLiteral("Show details") +
                          YELLOW_OFF + QStringLiteral(" to find out more...\n");
    // The 66 characters are counted with the quotes still in place: 32 up to the first quote, 14
    // for the quoted words with their quotes, 17 for the words after them and 3 dots. The markup
    // comes on top of that.
    EXPECT_EQ(status.text(), shown);
    EXPECT_FALSE(status.text().contains(u'"'));

    status.toggle_verbocity();
    // Every stored line ends in a newline, so a plain split would give an empty last part and
    // spoil the count.
    const QStringList lines = status.text().split(u'\n', Qt::SkipEmptyParts);
    // An assertion that ends the test here, because the indexes below need all four lines.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[1].contains(YELLOW_ON + QStringLiteral("Download") + YELLOW_OFF));
    EXPECT_TRUE(lines[3].contains(YELLOW_ON + QStringLiteral("Drop-down") + YELLOW_OFF));
    status.toggle_verbocity();
    EXPECT_EQ(status.text(), shown);
}

TEST(StatusLayout, ShortensAtWordsAndNeverLeavesALoneQuote)
{
    struct Case {
        QString in;
        QString out;
    };
    // The second case has no word boundary, so it is cut hard at 63 characters plus the dots. In
    // the third, the text up to "for" is exactly 63 characters and just fits. In the fourth, the
    // cut separates the opening quote from its partner, so that quote is dropped and nothing is
    // highlighted.
    const Case cases[] = {
        {QStringLiteral("short\n\n  text"), QStringLiteral("short text")},
        {QString(70, u'x'), QString(63, u'x') + QStringLiteral("...")},
        {QStringLiteral("Uploading Firmware to device 0x0D: 42% while the base waits for the \"joints\""),
         QStringLiteral("Uploading Firmware to device 0x0D: 42% while the base waits for...")},
        {QStringLiteral("Words words words words words words words words words \"quoted part that is cut\""),
         QStringLiteral("Words words words words words words words words words quoted...")},
    };
    for (const Case &c : cases) {
        const QString out = StatusLayout::shorten(c.in);
        EXPECT_EQ(out, c.out) << c.in.toStdString();
        // The limit can be checked on the finished string only because no case keeps a complete
        // quoted pair; the markup of one would count towards size().
        EXPECT_LE(out.size(), StatusLayout::SHORT_LENGTH + 0) << c.in.toStdString();
    }
}

TEST(StatusLayout, ErrorsAndWarningsKeepTheFullTextInDetailsAndTemporaryTextsAreNotKept)
{
    StatusLayout status;
    const QString long_error = QStringLiteral("Firmware upload failed for 0x0D. The board stopped answering in the middle of the "
                                              "write and is left without firmware");
    status.add_error(long_error);
    status.add_warning(QStringLiteral("Starting update. Do not turn off your device."));
    EXPECT_TRUE(status.text().startsWith(QStringLiteral("[color=ff0000]Error: Firmware upload failed")));
    EXPECT_TRUE(status.text().contains(QStringLiteral("...[/color]\n[color=ffff00]Warning: Starting update.")));
    EXPECT_TRUE(status.verbose_history().contains(long_error));

    status.add_temporary_status(QStringLiteral("Uploading Firmware to device 0x0D: 10%"));
    EXPECT_TRUE(status.text().endsWith(QStringLiteral("0x0D: 10%\n")));
    status.add_temporary_status(QStringLiteral("Uploading Firmware to device 0x0D: 20%"));
    // A new temporary text replaces the previous one instead of joining it.
    EXPECT_FALSE(status.text().contains(QStringLiteral("10%")));
    status.add_verbose_status(QStringLiteral("Erasing base Firmware"));
    EXPECT_FALSE(status.text().contains(QStringLiteral("Erasing")));
    EXPECT_TRUE(status.verbose_history().contains(QStringLiteral("Erasing base Firmware")));

    status.clear_persist_status();
    // This notice is only displayed: both histories are empty right after it.
    EXPECT_EQ(status.text(), QStringLiteral("Status cleared"));
    EXPECT_TRUE(status.persist_history().isEmpty());
    EXPECT_TRUE(status.verbose_history().isEmpty());
}

TEST(StatusLayout, FlashesWhileTheOperatorMustActAndSettlesOnHeaderGrey)
{
    qt_test_app();
    // The step is static and so shared by every StatusLayout in the process; the last line of the
    // test puts the usual value back.
    StatusLayout::FLASH_STEP_MS = 10;
    StatusLayout status;
    std::vector<QColor> colours;
    // Connected before the request below, so that the very first colour change is recorded as
    // colours[0].
    QObject::connect(&status, &StatusLayout::status_box_color_changed, [&] { colours.push_back(status.status_box_color()); });
    status.add_user_intervention_status(QStringLiteral("[b]Please \"power-cycle\" now, or wait for update \"auto-start\"."));
    EXPECT_TRUE(status.intervention_required());
    ASSERT_TRUE(run_until([&] { return colours.size() >= 4; }, 2000ms));
    QColor raised = zvstyle_v3::colors::HEADER_GRAY;
    raised.setRedF(0.6);
    // Header grey, then its red raised, and again.
    EXPECT_EQ(colours[0], zvstyle_v3::colors::HEADER_GRAY);
    EXPECT_EQ(colours[1], raised);
    EXPECT_EQ(colours[2], zvstyle_v3::colors::HEADER_GRAY);
    EXPECT_EQ(colours[3], raised);
    status.set_intervention_required(false);
    const std::size_t seen = colours.size();
    run_for(60ms);
    EXPECT_EQ(status.status_box_color(), zvstyle_v3::colors::HEADER_GRAY);
    // One further change is allowed for settling on grey. The 60 ms wait spans six steps of 10 ms,
    // so a flash that kept running would exceed it.
    EXPECT_LE(colours.size(), seen + 1);
    StatusLayout::FLASH_STEP_MS = 500;
}

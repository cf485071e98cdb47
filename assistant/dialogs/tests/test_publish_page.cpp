// The "Publishing" page of the options dialog: what it stores, what it
// refuses, and its Test button, none of which ever opens a box.
#include "assistant/dialogs/tests/DialogFixture.h"
#include "assistant/publish/PublishSettings.h"
#include "cmake/TestWait.h"
#include "assistant/dialogs/frmOptions.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QTabWidget>

using namespace norvale::assistant;
using namespace dialogtest;

namespace
{

// The form helper, not the namespace norvale::control that the directive also names.
using dialogtest::control;

TEST_F(DialogTest, PublishingPageStoresRefusesAndTestsWithoutABox)
{
    assistant->ShowOptions();
    frmOptions *f = norvale::assistant::options();
    ASSERT_NE(f, nullptr);
    auto *tabs = control<QTabWidget>(f, "SSTab1");
    ASSERT_EQ(tabs->tabText(2), QStringLiteral("Publishing"));
    EXPECT_EQ(text(f, "lblPublishState").left(5), QStringLiteral("Now: "));

    // A password in the URL: said on the page, nothing stored.
    control<QCheckBox>(f, "chkPublish")->setChecked(true);
    control<QLineEdit>(f, "txtBroker")->setText(QStringLiteral("mqtt://meter:hunter2@127.0.0.1:1"));
    click(f, "cmdApply");
    EXPECT_TRUE(text(f, "lblTestResult").contains(u"must not hold")) << text(f, "lblTestResult");
    EXPECT_FALSE(text(f, "lblTestResult").contains(u"hunter2"));
    EXPECT_EQ(tabs->currentIndex(), 2);
    EXPECT_FALSE(norvale::assistant::load().enabled);
    EXPECT_TRUE(norvale::assistant::load().broker.isEmpty());

    // Nothing listens on port 1: stored all the same (the broker may come
    // later), and the Test says so in its label.
    control<QLineEdit>(f, "txtBroker")->setText(QStringLiteral("mqtt://127.0.0.1:1"));
    control<QLineEdit>(f, "txtTopicPrefix")->setText(QStringLiteral("lab/721"));
    click(f, "cmdApply");
    const norvale::assistant::Settings s = norvale::assistant::load();
    EXPECT_TRUE(s.enabled);
    EXPECT_EQ(s.broker, QStringLiteral("mqtt://127.0.0.1:1"));
    EXPECT_EQ(s.topicPrefix, QStringLiteral("lab/721"));
    click(f, "cmdTest");
    ASSERT_TRUE(testsupport::waitFor([&] { return control<QWidget>(f, "cmdTest")->isEnabled(); }));
    EXPECT_TRUE(text(f, "lblTestResult").contains(u"Nothing accepts connections"))
        << text(f, "lblTestResult");
    EXPECT_TRUE(takeBoxes().isEmpty());
}

} // namespace

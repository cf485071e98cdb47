// The parts of publishing that need no broker: the broker URL, the password
// file's permissions, the settings' one home, the backlog's pace, and what the
// journal says about rows not yet handed on.
#include "assistant/Journal.h"
#include "assistant/publish/Pacing.h"
#include "assistant/publish/Payloads.h"
#include "assistant/publish/PublishSettings.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace norvale::assistant;

namespace
{

TEST(BrokerUrl, ParsesOrSaysWhy)
{
    struct Case {
        const char *url;
        bool ok;
        bool tls;
        const char *host;
        int port;
        const char *why; // a part of the sentence
    };
    const Case cases[] = {
        {"mqtt://broker.example", true, false, "broker.example", 1883, ""},
        {"mqtts://broker.example", true, true, "broker.example", 8883, ""},
        {"mqtt://127.0.0.1:18830", true, false, "127.0.0.1", 18830, ""},
        {"MQTTS://Broker:9000/", true, true, "broker", 9000, ""},
        {"mqtt://[::1]:1884", true, false, "::1", 1884, ""},
        {"  mqtt://b  ", true, false, "b", 1883, ""},
        {"mqtt://user:secret@b", false, false, "", 0, "must not hold a user name or password"},
        {"mqtt://:secret@b:1883", false, false, "", 0, "must not hold"},
        {"mqtt://user@b", false, false, "", 0, "must not hold"},
        {"http://b", false, false, "", 0, "must begin with mqtt:// or mqtts://"},
        {"b:1883", false, false, "", 0, ""},
        {"mqtt://b/topic", false, false, "", 0, "no path"},
        {"mqtt://b:0", false, false, "", 0, ""},
        {"mqtt://b:70000", false, false, "", 0, ""},
        {"", false, false, "", 0, "No broker is set"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        QString why;
        const std::optional<BrokerUrl> u = parseBrokerUrl(QString::fromUtf8(c.url), &why);
        ASSERT_EQ(u.has_value(), c.ok) << why.toStdString();
        if (c.ok) {
            EXPECT_EQ(u->tls, c.tls);
            EXPECT_EQ(u->host, QString::fromUtf8(c.host));
            EXPECT_EQ(u->port, c.port);
        } else {
            EXPECT_FALSE(why.isEmpty());
            EXPECT_TRUE(why.contains(QString::fromUtf8(c.why))) << why.toStdString();
            // The refusal never repeats a password.
            EXPECT_FALSE(why.contains(u"secret")) << why.toStdString();
        }
    }
}

TEST(PasswordFile, ReadableByItsOwnerAlone)
{
    QTemporaryDir dir;
    const struct {
        mode_t mode;
        bool accepted;
    } cases[] = {{0600, true},  {0400, true},  {0640, false},
                 {0604, false}, {0660, false}, {0644, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        const QString path = dir.filePath(QStringLiteral("pw%1").arg(c.mode, 0, 8));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("s3cret pass\nsecond line\n");
        f.close();
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), c.mode), 0);
        QString why;
        const std::optional<QString> pw = readPasswordFile(path, &why);
        ASSERT_EQ(pw.has_value(), c.accepted) << why.toStdString();
        if (pw)
            EXPECT_EQ(*pw, QStringLiteral("s3cret pass"));
        else {
            EXPECT_TRUE(why.contains(u"chmod 600")) << why.toStdString();
            EXPECT_FALSE(why.contains(u"s3cret"));
        }
    }
    QString why;
    EXPECT_FALSE(readPasswordFile(dir.filePath(QStringLiteral("missing")), &why));
    EXPECT_TRUE(why.contains(u"does not exist"));
}

TEST(PublishSettings, DefaultsThenWhatWasSaved)
{
    // The test's own settings store is empty: every default.
    const Settings first = load();
    EXPECT_FALSE(first.enabled);
    EXPECT_EQ(first.topicPrefix, QStringLiteral("norvale/721"));
    EXPECT_TRUE(first.broker.isEmpty());
    EXPECT_TRUE(effectiveClientId(first).startsWith(u"kest721-"));

    Settings s;
    s.enabled = true;
    s.broker = QStringLiteral("mqtts://broker.example");
    s.topicPrefix = QStringLiteral("site/north");
    s.username = QStringLiteral("meter");
    s.passwordFile = QStringLiteral("/home/u/.mqtt-pw");
    s.homeAssistant = true;
    QString why;
    ASSERT_TRUE(save(s, &why)) << why.toStdString();
    EXPECT_EQ(load(), s);

    // A URL with a password is refused and nothing of it is stored.
    Settings bad = s;
    bad.broker = QStringLiteral("mqtt://meter:hunter2@broker.example");
    EXPECT_FALSE(save(bad, &why));
    EXPECT_EQ(load(), s);
}

TEST(PublishSettings, CheckNamesTheFirstProblem)
{
    Settings s;
    s.broker = QStringLiteral("mqtt://b");
    EXPECT_TRUE(check(s).isEmpty());
    const struct {
        void (*change)(Settings &);
        const char *why;
    } cases[] = {
        {[](Settings &x) { x.topicPrefix = QStringLiteral("a/#"); }, "topic prefix"},
        {[](Settings &x) { x.topicPrefix = QStringLiteral("a/"); }, "topic prefix"},
        {[](Settings &x) { x.certFile = QStringLiteral("/etc/hostname"); }, "needs its key"},
        {[](Settings &x) { x.caFile = QStringLiteral("/nonexistent/ca.crt"); }, "does not exist"},
        {[](Settings &x) { x.broker = QStringLiteral("ftp://b"); }, "mqtt://"},
    };
    for (const auto &c : cases) {
        Settings x = s;
        c.change(x);
        EXPECT_TRUE(check(x).contains(QString::fromUtf8(c.why))) << check(x).toStdString();
    }
}

TEST(Pacer, KeepsToItsRateAndWindow)
{
    // 1000 rows a second, bursts of 50, 120 messages waiting at most.
    Pacer p(1000, 50, 120);
    const struct {
        int64_t at;
        int inFlight;
        int spend;
        int budget;
    } steps[] = {
        {0, 0, 50, 50},     // a full bucket at first
        {0, 50, 0, 0},      // spent
        {10, 50, 10, 10},   // 10 ms give 10 rows
        {100, 60, 50, 50},  // never more than the burst
        {200, 100, 20, 20}, // the window leaves room for 20 only
        {300, 120, 0, 0},   // none while the window is full
        {250, 0, 0, 50},    // a clock going back adds nothing, takes nothing
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.at);
        EXPECT_EQ(p.budget(s.at, s.inFlight), s.budget);
        p.spend(s.spend);
    }
}

TEST(Payloads, TimesCarryTheirOffset)
{
    qputenv("TZ", "Europe/Berlin");
    tzset();
    // 2026-07-01 10:00:00.250 UTC is 12:00 in Berlin's summer time.
    const qint64 summer =
        QDateTime(QDate(2026, 7, 1), QTime(10, 0, 0, 250), Qt::UTC).toMSecsSinceEpoch();
    EXPECT_EQ(isoTime(summer), QStringLiteral("2026-07-01T12:00:00.250+02:00"));
    const qint64 winter = QDateTime(QDate(2026, 1, 1), QTime(10, 0), Qt::UTC).toMSecsSinceEpoch();
    EXPECT_EQ(isoTime(winter), QStringLiteral("2026-01-01T11:00:00.000+01:00"));
    qputenv("TZ", "UTC");
    tzset();
    EXPECT_EQ(isoTime(winter), QStringLiteral("2026-01-01T10:00:00.000+00:00"));
    qunsetenv("TZ");
    tzset();
    // A serial number never opens a topic level of its own.
    EXPECT_EQ(topic(QStringLiteral("p/q"), QStringLiteral("12/3#"), "reading"),
              QStringLiteral("p/q/12_3_/reading"));
}

TEST(JournalHandingOn, CountsAndPassesOver)
{
    QTemporaryDir dir;
    norvale::assistant::Journal j(dir.filePath(QStringLiteral("j.sqlite")));
    ASSERT_TRUE(j.isOpen());
    const qint64 run =
        j.beginRun(norvale::assistant::Journal::Kind::Log, 46000.5, QStringLiteral("1234"));
    auto row = [](int seq) {
        norvale::assistant::Journal::Row r;
        r.seq = seq;
        r.stamp = 46000.5;
        r.value = 0.015 * seq;
        r.unit = QStringLiteral("mR/h");
        return r;
    };
    for (int i = 1; i <= 5; ++i)
        ASSERT_TRUE(j.append(run, row(i)));
    EXPECT_EQ(j.unpublishedCount(), 5);
    ASSERT_TRUE(j.markPublished({{run, 2}}));
    EXPECT_EQ(j.unpublishedCount(), 4);
    ASSERT_TRUE(j.passOverUnpublished());
    EXPECT_EQ(j.unpublishedCount(), 0);
    EXPECT_TRUE(j.unpublished(10).isEmpty());
    // Rows kept afterwards wait again.
    ASSERT_TRUE(j.append(run, row(6)));
    EXPECT_EQ(j.unpublishedCount(), 1);
}

} // namespace

// Clocks, time zone, pause and machine name, called through the host.
#include <qmhost/TestHost.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using qmhost::Value;

const double kUnixEpochInHostMilliseconds = 62135596800000.0;

double UnixNowInHostMilliseconds() {
    using namespace std::chrono;
    return double(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count()) +
           kUnixEpochInHostMilliseconds;
}

class ClockTest : public ::testing::Test {
   protected:
    void SetUp() override {
        qmhost::ResetHost();
        plugin_.Init();
    }
    void TearDown() override { SetZone(nullptr); }

    static void SetZone(const char* zone) {
        if (zone) setenv("TZ", zone, 1);
        else unsetenv("TZ");
        tzset();
    }
    double Number(const std::string& name) const {
        const auto r = plugin_.Call(name);
        EXPECT_EQ(r.rc, 0) << name;
        EXPECT_EQ(r.type(), fmx::kDTNumber) << name;
        return r.number();
    }
    qmhost::Plugin plugin_;
};

TEST_F(ClockTest, TheZoneOffsetIsThatOfTheZoneInForce) {
    struct Case {
        const char* zone;
        double minutes;
    };
    const std::vector<Case> cases = {
        {"UTC0", 0}, {"EST5", -300}, {"JST-9", 540}, {"<+0530>-5:30", 330}, {"<-0345>3:45", -225},
    };
    for (const Case& c : cases) {
        SetZone(c.zone);
        EXPECT_EQ(Number("QM_TimeZoneOffset"), c.minutes) << c.zone;
    }
}

TEST_F(ClockTest, LocalAndUniversalClocksDifferByTheOffset) {
    for (const char* zone : {"UTC0", "EST5", "<+0530>-5:30"}) {
        SetZone(zone);
        const double universal = Number("QM_TimeUTCMilliseconds");
        const double local = Number("QM_TimeCurrentMilliseconds");
        const double offset = Number("QM_TimeZoneOffset");
        // Whole milliseconds, and the readings lie moments apart.
        EXPECT_EQ(universal, std::floor(universal));
        EXPECT_NEAR(local - universal, offset * 60000, 5000) << zone;
    }
}

TEST_F(ClockTest, TheUniversalClockCountsFromTheHostsEpoch) {
    const double before = UnixNowInHostMilliseconds();
    const double reading = Number("QM_TimeUTCMilliseconds");
    const double after = UnixNowInHostMilliseconds();
    EXPECT_GE(reading, before - 1);
    EXPECT_LE(reading, after + 1);
}

TEST_F(ClockTest, PauseSleepsTheGivenMillisecondsAndSetsNoResult) {
    for (double milliseconds : {0.0, -5.0}) {
        const auto r = plugin_.Call("QM_Pause", {Value::Number(milliseconds)});
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.type(), fmx::kDTInvalid);
    }
    const auto start = std::chrono::steady_clock::now();
    const auto r = plugin_.Call("QM_Pause", {Value::Number(1500)});
    const auto slept = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.type(), fmx::kDTInvalid);
    EXPECT_GE(slept, std::chrono::milliseconds(1500));
}

TEST_F(ClockTest, TheMachineNameIsTheSystemsHostName) {
    char name[HOST_NAME_MAX + 1] = {};
    ASSERT_EQ(gethostname(name, sizeof name), 0);
    const auto r = plugin_.Call("QM_GetMachineName");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.type(), fmx::kDTText);
    EXPECT_EQ(r.text(), name);
}

// The longest host name Linux allows fits.  Set in a UTS namespace of a child process, so the
// machine's own name stays as it is.  Runs as root: making that namespace and naming the host in
// it needs CAP_SYS_ADMIN, which no unprivileged test user has here.
TEST(MachineNameTest, AHostNameOfSixtyFourCharactersFitsAsRoot) {
    const std::string longName(HOST_NAME_MAX, 'n');
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        close(ready[0]);
        char verdict = 's';  // skipped: no right to make a namespace here
        if (unshare(CLONE_NEWUTS) == 0 && sethostname(longName.data(), longName.size()) == 0) {
            qmhost::ResetHost();
            qmhost::Plugin plugin;
            plugin.Init();
            const auto r = plugin.Call("QM_GetMachineName");
            verdict = (r.rc == 0 && r.text() == longName) ? 'y' : 'n';
        }
        (void)!write(ready[1], &verdict, 1);
        _exit(0);
    }
    close(ready[1]);
    char verdict = 0;
    const ssize_t got = read(ready[0], &verdict, 1);
    close(ready[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(got, 1);
    if (verdict == 's') GTEST_SKIP() << "no UTS namespace for this user";
    EXPECT_EQ(verdict, 'y');
}

}  // namespace

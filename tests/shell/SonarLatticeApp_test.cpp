// The application's delegate rules as a table, single instance over a real local socket, and the
// application object over a model on fakes: start policy, hidden start, reopen, opened files and
// the quit routes.

#include "appmodel/AppModel.h"
#include "guisupport/WaitUntil.h"
#include "hostdata/TempFolder.h"
#include "mainwindow/MainWindow.h"
#include "platform/DesktopWindowSystem.h"
#include "shell/SingleInstance.h"
#include "shell/SonarLatticeApp.h"
#include "support/FakePorts.h"

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace sl {
namespace {

using namespace std::chrono_literals;

// Sets just the four settings that the rule table varies; the others keep their defaults. The list
// is taken by value so that it can be moved in.
AppSettings stored(bool icon, bool hidden, bool immediately, std::string list) {
    AppSettings s;
    s.menuBarIcon = icon;
    s.startHidden = hidden;
    s.startImmediately = immediately;
    s.hostList = std::move(list);
    return s;
}

TEST(AppRules, DelegateCallbacksAsATable) {
    struct Case {
        const char* what;
        AppSettings settings;
        bool tray;
        // True in the first row only. Each of the next five rows takes away one condition (tray, a
        // non-blank list, hidden, immediately, icon), which shows that the rule needs all five
        // together.
        bool accessory;  // before launch
        // True where no usable tray icon would be left: the icon setting is off or there is no
        // tray. "icon off" has a tray and still quits; "all on, no tray" has the setting and quits
        // too.
        bool quitOnLast; // after the last window closed
        // Depends on the list alone. Whitespace such as " \n\t\n" counts as blank, just like the
        // empty string.
        bool replaces;   // an opened file replaces the list
    } cases[] = {
        {"all on, a list", stored(true, true, true, "10.0.0.1"), true, true, false, false},
        {"all on, no tray", stored(true, true, true, "10.0.0.1"), false, false, true, false},
        {"all on, blank list", stored(true, true, true, " \n\t\n"), true, false, false, true},
        {"not hidden", stored(true, false, true, "a"), true, false, false, false},
        {"not immediately", stored(true, true, false, "a"), true, false, false, false},
        {"icon off", stored(false, true, true, "a"), true, false, true, false},
        {"icon off, empty", stored(false, false, false, ""), false, false, true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AppRules::startsAsAccessory(c.settings, c.tray), c.accessory) << c.what;
        EXPECT_EQ(AppRules::quitsAfterLastWindowClosed(c.settings, c.tray), c.quitOnLast) << c.what;
        EXPECT_EQ(AppRules::openedFileReplaces(c.settings), c.replaces) << c.what;
    }
}

TEST(AppRules, SecondStartHandsOverTheLoadFileOrAReopen) {
    // A relative load file is joined to this folder and its dot segments are folded, so
    // "../x/hosts.txt" becomes "/home/u/x/hosts.txt". An absolute path passes unchanged.
    const std::filesystem::path here = "/home/u/lists";
    struct Case {
        std::vector<std::string> words;
        InstanceMessage message;
        // True where the words hold something the message does not carry: a host, "-x", or
        // "/loadfile" without its path. A plain start and a complete load-file option on its own
        // give false.
        bool announce;
    } cases[] = {
        {{}, {InstanceMessage::Kind::reopen, ""}, false},
        {{"-f", "hosts.txt"}, {InstanceMessage::Kind::openFile, "/home/u/lists/hosts.txt"}, false},
        {{"/loadfile", "../x/hosts.txt"}, {InstanceMessage::Kind::openFile, "/home/u/x/hosts.txt"}, false},
        {{"/loadfile", "/abs/h.txt"}, {InstanceMessage::Kind::openFile, "/abs/h.txt"}, false},
        {{"-f", "h.txt", "10.0.0.1"}, {InstanceMessage::Kind::openFile, "/home/u/lists/h.txt"}, true},
        {{"10.0.0.1"}, {InstanceMessage::Kind::reopen, ""}, true},
        {{"-x"}, {InstanceMessage::Kind::reopen, ""}, true},
        {{"/loadfile"}, {InstanceMessage::Kind::reopen, ""}, true},
    };
    for (const Case& c : cases) {
        const auto handover = AppRules::handoverFor(LaunchOptions::parse(c.words), here);
        // Stops the test here on a wrong count, because the next lines index the first message.
        // With no launch ids given, each start sends exactly one.
        ASSERT_EQ(handover.messages.size(), 1u);
        EXPECT_EQ(handover.messages[0], c.message) << testing::PrintToString(c.words);
        EXPECT_EQ(handover.announce, c.announce) << testing::PrintToString(c.words);
    }
}

TEST(AppRules, SecondStartSendsItsLaunchersIdsBeforeItsRequest) {
    using K = InstanceMessage::Kind;
    // The ids have to lead: the receiver keeps them pending and uses them for the request that
    // follows.
    const auto both = AppRules::handoverFor(LaunchOptions::parse({"-f", "h.txt"}), "/w",
                                            LaunchActivation{"id_TIME9", "tok"});
    EXPECT_EQ(both.messages, (std::vector<InstanceMessage>{{K::startupId, "", "id_TIME9"},
                                                           {K::activationToken, "", "tok"},
                                                           {K::openFile, "/w/h.txt"}}));
    // An empty startup id yields no message at all, so two messages remain instead of three.
    const auto token = AppRules::handoverFor(LaunchOptions::parse({}), "/w", LaunchActivation{"", "tok"});
    EXPECT_EQ(token.messages, (std::vector<InstanceMessage>{{K::activationToken, "", "tok"}, {K::reopen}}));
    EXPECT_FALSE(token.announce);
}

TEST(SingleInstance, MessagesSurviveTheirLineEncoding) {
    // Each path tries one hazard of a line protocol: a space, a name ending in the word that
    // closes a request, a raw newline, a percent sequence that must not come back as "A", and
    // bytes outside ASCII.
    for (const std::string path : {"/a b/c.txt", "/x/legend", "/new\nline/%41", "/\xC3\xA9t\xC3\xA9"}) {
        const std::string line = SingleInstance::encode({InstanceMessage::Kind::openFile, path});
        // The first newline must also be the last character. A newline from the path that went out
        // unescaped would split the message into two lines.
        ASSERT_EQ(line.find('\n'), line.size() - 1);
        const auto back = SingleInstance::decode(line.substr(0, line.size() - 1));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->path, path);
    }
    // Decoding gives no message for a relative path, an empty path or an unknown word. A regular
    // sender is not affected by the first, as handoverFor has already made its path absolute.
    EXPECT_FALSE(SingleInstance::decode("open relative/path"));
    EXPECT_FALSE(SingleInstance::decode("open "));
    EXPECT_FALSE(SingleInstance::decode("rm -rf"));
    EXPECT_EQ(SingleInstance::decode("reopen")->kind, InstanceMessage::Kind::reopen);

    for (const auto kind : {InstanceMessage::Kind::startupId, InstanceMessage::Kind::activationToken}) {
        for (const std::string text :
             {"sonarlattice-1234-host_TIME99", "a b \"c\" 100%25\n/\\", "\xC3\xA9"}) {
            // An id travels in the third field and leaves the path empty. The literal "%25" in one
            // of the texts must return as those three characters, so the encoding has to escape
            // the percent sign itself.
            const std::string line = SingleInstance::encode({kind, {}, text});
            ASSERT_EQ(line.find('\n'), line.size() - 1);
            EXPECT_EQ(SingleInstance::decode(line.substr(0, line.size() - 1)),
                      (InstanceMessage{kind, {}, text}));
        }
    }
    // An id is handed on as a C string: empty or with a NUL it is no id.
    EXPECT_FALSE(SingleInstance::decode("startup-id "));
    EXPECT_FALSE(SingleInstance::decode("startup-id a%00b"));
    EXPECT_FALSE(SingleInstance::decode("activation-token "));
}

// Claims from another thread (its own blocking socket) while this thread runs the event loop.
SingleInstance::Outcome claimElsewhere(const std::filesystem::path& socket,
                                       std::vector<InstanceMessage> messages) {
    // Written by the other thread and read here only after the join below. It starts as failed,
    // which no caller in these tests expects from a hand-over.
    SingleInstance::Outcome outcome = SingleInstance::Outcome::failed;
    std::atomic<bool> done = false;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        SingleInstance second(socket);
        outcome = second.claim(messages);
        done = true;
    }));
    thread->start();
    // The primary instance lives on this thread and answers from its event loop. Joining the
    // thread straight away would leave the claim without a reply, so events are pumped in 5 ms
    // slices until it is over.
    while (!done)
        QTest::qWait(5);
    // The flag is set before the thread's function has returned and destroyed its instance. The
    // join keeps this frame, which the function uses by reference, alive until then.
    thread->wait();
    return outcome;
}

TEST(SingleInstance, ASecondStartHandsOverAndTheFirstHearsIt) {
    test::TempFolder temp;
    const auto socket = temp.path() / "instance";
    SingleInstance first(socket);
    std::vector<InstanceMessage> heard;
    // Set before the claim, so that a request arriving as soon as the socket is open finds a
    // listener.
    first.onMessage = [&](const InstanceMessage& m) { heard.push_back(m); };
    // Nobody holds the path yet, so this claim becomes the primary. Its own reopen is not reported
    // to the callback: the count below reaches two from the other starts alone.
    ASSERT_EQ(first.claim({{InstanceMessage::Kind::reopen, {}}}), SingleInstance::Outcome::primary);

    EXPECT_EQ(claimElsewhere(socket, {{InstanceMessage::Kind::reopen, {}}}),
              SingleInstance::Outcome::handedOver);
    EXPECT_EQ(claimElsewhere(socket, {{InstanceMessage::Kind::openFile, "/tmp/hosts list.txt"}}),
              SingleInstance::Outcome::handedOver);
    // The outcome tells the sender that its request was accepted; that the callback has run is
    // checked separately, with the event loop running for up to 3 s.
    EXPECT_TRUE(test::waitUntil([&] { return heard.size() == 2; }, 3000ms)) << "both starts heard";
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].kind, InstanceMessage::Kind::reopen);
    EXPECT_EQ(heard[1], (InstanceMessage{InstanceMessage::Kind::openFile, "/tmp/hosts list.txt"}));
}

TEST(SingleInstance, TheLaunchersIdsTravelWithTheRequest) {
    using K = InstanceMessage::Kind;
    test::TempFolder temp;
    const auto socket = temp.path() / "instance";
    SingleInstance first(socket);
    std::vector<InstanceMessage> heard;
    first.onMessage = [&](const InstanceMessage& m) { heard.push_back(m); };
    ASSERT_EQ(first.claim({{K::reopen}}), SingleInstance::Outcome::primary);

    // The quotes, the space and the newline inside the token check the escaping over the real
    // socket, where a raw newline would break the request apart.
    const std::vector<InstanceMessage> sent = {
        {K::startupId, {}, "launcher-7 \"x\"_TIME31337"}, {K::activationToken, {}, "tok\nen"}, {K::reopen}};
    EXPECT_EQ(claimElsewhere(socket, sent), SingleInstance::Outcome::handedOver);
    EXPECT_TRUE(test::waitUntil([&] { return heard.size() == sent.size(); }, 3000ms))
        << "every message heard";
    EXPECT_EQ(heard, sent);

    // A line this program does not know (one a newer start may send) is skipped, and the reply
    // stays the one that older starts wait for.
    heard.clear();
    QByteArray reply;
    std::unique_ptr<QThread> raw(QThread::create([&] {
        QLocalSocket peer;
        peer.connectToServer(QString::fromStdString(socket.string()));
        if (!peer.waitForConnected(3000))
            return;
        // The wire form written by hand: one message per line, then "end" to close the request.
        peer.write("startup-id abc\nwindow-colour green\nreopen\nend\n");
        peer.waitForBytesWritten(3000);
        // Reads until a whole line is there, since a stream may deliver the reply in pieces. Each
        // wait is bounded, so a missing reply ends the loop and fails the comparison below.
        while (!reply.contains('\n') && peer.waitForReadyRead(3000))
            reply += peer.readAll();
    }));
    raw->start();
    EXPECT_TRUE(test::waitUntil([&] { return raw->isFinished(); }, 5000ms)) << "the raw peer is done";
    raw->wait(); // its own waits are bounded; it uses this frame
    EXPECT_EQ(reply, QByteArray("ok\n"));
    EXPECT_TRUE(test::waitUntil([&] { return heard.size() == 2; }, 3000ms))
        << "the known lines of the raw peer heard";
    // Of the three lines before "end", the unknown one is dropped and its neighbours arrive in
    // order. One unknown line must not spoil the whole request.
    EXPECT_EQ(heard, (std::vector<InstanceMessage>{{K::startupId, {}, "abc"}, {K::reopen}}));
}

TEST(SingleInstance, AStaleSocketIsTakenOver) {
    test::TempFolder temp;
    const auto socket = temp.path() / "instance";
    // A socket file that nobody listens on any more, as a crashed instance leaves it.
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
        // Binding creates the socket file, and closing the descriptor does not remove it. With no
        // listener behind it a connection is refused, which is the state the next claim has to
        // recognise.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    ASSERT_TRUE(std::filesystem::exists(socket));
    SingleInstance next(socket);
    EXPECT_EQ(next.claim({{InstanceMessage::Kind::reopen, {}}}), SingleInstance::Outcome::primary);
    int heard = 0;
    next.onMessage = [&](const InstanceMessage&) { ++heard; };
    EXPECT_EQ(claimElsewhere(socket, {{InstanceMessage::Kind::reopen, {}}}),
              SingleInstance::Outcome::handedOver);
    EXPECT_TRUE(test::waitUntil([&] { return heard == 1; }, 3000ms)) << "the hand-over heard";
    EXPECT_EQ(heard, 1);
}

// A start's end of the socket, made but not yet connected (that takes a descriptor; connecting
// does not), and the connection itself.
int unconnected() {
    // Returns -1 on failure. The caller owns the descriptor and closes it.
    return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

// Succeeds without the other side accepting: the kernel queues the connection in the listener's
// backlog. The descriptor test relies on this. On failure errno still holds the reason for the
// caller's message.
bool connectTo(int fd, const std::filesystem::path& socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must fit in sun_path, 108 bytes on Linux. A longer one is cut and would name
    // another file.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
    return ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// A failed connect is recorded but does not stop the test, and the descriptor is returned either
// way for the caller to close.
int connected(const std::filesystem::path& socket) {
    const int fd = unconnected();
    EXPECT_TRUE(connectTo(fd, socket)) << std::strerror(errno);
    return fd;
}

// The instance closed its end (never blocks).
bool closedByInstance(int fd) {
    char byte = 0;
    // Zero bytes means the peer has closed; EAGAIN means open with nothing to read; other errors
    // count as closed. A waiting byte is consumed and reads as open, so calling this on a
    // connection whose reply is due would lose the reply's first character.
    const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

TEST(SingleInstance, AConnectionWithoutAWholeRequestIsClosedInTime) {
    test::TempFolder temp;
    const auto socket = temp.path() / "instance";
    SingleInstance::Limits limits;
    // Far below the 5 s allowed for the check, so that a slow machine does not fail it.
    limits.requestTimeout = std::chrono::milliseconds(300);
    SingleInstance first(socket, limits);
    int heard = 0;
    first.onMessage = [&](const InstanceMessage&) { ++heard; };
    ASSERT_EQ(first.claim({{InstanceMessage::Kind::reopen}}), SingleInstance::Outcome::primary);

    const int idle = connected(socket);
    const int unfinished = connected(socket);
    // A known message, but the request is not complete. The instance must hold it back until "end"
    // arrives, hence the count of zero after the connection is closed.
    ASSERT_EQ(::write(unfinished, "reopen\n", 7), 7); // no end line
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return closedByInstance(idle) && closedByInstance(unfinished); }, 5000));
    EXPECT_EQ(heard, 0);
    // Dropping the two incomplete connections must leave the instance listening, so an ordinary
    // start is still served.
    EXPECT_EQ(claimElsewhere(socket, {{InstanceMessage::Kind::reopen}}), SingleInstance::Outcome::handedOver);
    EXPECT_TRUE(QTest::qWaitFor([&] { return heard == 1; }, 3000));
    ::close(idle);
    ::close(unfinished);
}

TEST(SingleInstance, OnlyAFewConnectionsAreServedAtOnceTheRestClosedAtOnce) {
    test::TempFolder temp;
    const auto socket = temp.path() / "instance";
    SingleInstance::Limits limits;
    limits.requestTimeout = std::chrono::minutes(5); // nothing here is closed for taking too long
    SingleInstance first(socket, limits);
    ASSERT_EQ(first.claim({{InstanceMessage::Kind::reopen}}), SingleInstance::Outcome::primary);

    std::vector<int> served;
    for (int i = 0; i < limits.maxConnections; ++i)
        served.push_back(connected(socket));
    // Runs the event loop so that the instance accepts these and fills all its places before the
    // extra connections arrive.
    QTest::qWait(200);
    std::vector<int> extra;
    for (int i = 0; i < 5; ++i)
        extra.push_back(connected(socket));
    for (const int fd : extra)
        EXPECT_TRUE(QTest::qWaitFor([fd] { return closedByInstance(fd); }, 5000));
    // Checked after the extras are gone: being full turns away the newcomers and keeps the
    // connections already held.
    for (const int fd : served)
        EXPECT_FALSE(closedByInstance(fd));

    // A place that comes free is there for the next start.
    ::close(served.back());
    // Taken off the list so that the loop at the end does not close the same number again, which
    // by then may belong to another descriptor.
    served.pop_back();
    // Gives the instance time to notice the hang-up and free the place; otherwise the next start
    // could itself be turned away.
    QTest::qWait(300);
    EXPECT_EQ(claimElsewhere(socket, {{InstanceMessage::Kind::reopen}}), SingleInstance::Outcome::handedOver);
    for (const int fd : served)
        ::close(fd);
    for (const int fd : extra)
        ::close(fd);
}

// Lowers this process's open-file limit to a few above what is open, takes every descriptor left,
// and gives all back at its end.
class DescriptorsTaken {
public:
    DescriptorsTaken() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        // The count includes the descriptor of the directory iterator itself. With 20 open,
        // numbered 0 to 19, it gives 21 and a limit of 29, so nine fillers, 20 to 28, use up the
        // rest.
        std::size_t open = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
            ++open;
        rlimit low = saved_;
        // The minimum keeps the soft limit from being raised. The hard limit stays as it was, so
        // the destructor can put the saved value back.
        low.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, static_cast<rlim_t>(open + 8));
        ::setrlimit(RLIMIT_NOFILE, &low);
        // Normally ends when opening fails. The cap of 100000 bounds the loop in case the limit
        // could not be lowered.
        for (int fd; fillers_.size() < 100000 && (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            fillers_.push_back(fd);
        // Requires the failure to be EMFILE, this process's own limit, and not some other reason
        // for which opening may fail.
        exhausted_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC) < 0 && errno == EMFILE;
    }
    ~DescriptorsTaken() {
        for (const int fd : fillers_)
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
    // A copy would close the same descriptors a second time.
    DescriptorsTaken(const DescriptorsTaken&) = delete;
    DescriptorsTaken& operator=(const DescriptorsTaken&) = delete;
    // To be asserted before relying on the shortage: with a descriptor left, accepting would work
    // and the test would prove nothing.
    bool exhausted() const { return exhausted_; }

private:
    rlimit saved_{};
    std::vector<int> fillers_;
    bool exhausted_ = false;
};

// With no descriptor left the instance cannot accept: starts wait, the socket stays, and once
// descriptors are free again they are served and the next start hands over as before.
TEST(SingleInstance, RunningOutOfDescriptorsNeitherStopsListeningNorRemovesTheSocket) {
    test::TempFolder temp;
    const auto socket = temp.path() / "instance";
    SingleInstance::Limits limits;
    // Short enough that the 400 ms wait below spans about eight pauses.
    limits.acceptPause = std::chrono::milliseconds(50);
    SingleInstance first(socket, limits);
    int heard = 0;
    first.onMessage = [&](const InstanceMessage&) { ++heard; };
    ASSERT_EQ(first.claim({{InstanceMessage::Kind::reopen}}), SingleInstance::Outcome::primary);

    // Both sockets are made before the descriptors run out, as none can be created inside the
    // block.
    const int waiting = unconnected();
    const int idle = unconnected();
    ASSERT_GE(waiting, 0);
    ASSERT_GE(idle, 0);
    {
        // Its scope is the length of the shortage: the closing brace frees the descriptors, and
        // the checks after it expect the instance to recover unaided.
        DescriptorsTaken taken;
        ASSERT_TRUE(taken.exhausted());
        ASSERT_TRUE(connectTo(waiting, socket)) << std::strerror(errno);
        ASSERT_TRUE(connectTo(idle, socket)) << std::strerror(errno);
        // Seven bytes of "reopen" and four of "end", each with its newline. They stay in the
        // kernel's buffer until the connection is accepted.
        ASSERT_EQ(::write(waiting, "reopen\nend\n", 11), 11);
        QTest::qWait(400); // many failed accepts
        EXPECT_TRUE(std::filesystem::exists(socket));
        EXPECT_FALSE(closedByInstance(waiting));
        EXPECT_EQ(heard, 0);
    }
    // The start that waited gets its answer.
    EXPECT_TRUE(QTest::qWaitFor([&] { return heard == 1; }, 5000));
    // Polled with a zero timeout inside qWaitFor because the reply comes from this thread's event
    // loop; a blocking receive here would stop the very code that has to write it.
    pollfd reply{waiting, POLLIN, 0};
    ASSERT_TRUE(QTest::qWaitFor([&] { return ::poll(&reply, 1, 0) == 1; }, 3000));
    char text[8] = {};
    // The buffer is zeroed and larger than the reply, so the three bytes received stay terminated
    // for the string comparison.
    EXPECT_EQ(::recv(waiting, text, sizeof text, 0), 3);
    EXPECT_STREQ(text, "ok\n");

    EXPECT_TRUE(std::filesystem::exists(socket));
    EXPECT_EQ(claimElsewhere(socket, {{InstanceMessage::Kind::reopen}}), SingleInstance::Outcome::handedOver);
    EXPECT_TRUE(QTest::qWaitFor([&] { return heard == 2; }, 3000));
    EXPECT_TRUE(std::filesystem::exists(socket));
    ::close(waiting);
    ::close(idle);
}

TEST(SingleInstance, NoFolderMeansNoSocketAndNoRefusal) {
    // The braces matter: with parentheses around the empty path this line would declare a
    // function. Without a path the outcome is failed, which differs from handedOver, so the caller
    // can tell that no other instance took the request.
    SingleInstance none{std::filesystem::path()};
    EXPECT_EQ(none.claim({}), SingleInstance::Outcome::failed);
}

// ---- the application over a model on fakes

// Asks for a hidden start behind the tray icon, pinging at once.
constexpr const char* kHiddenTrayStart =
    R"({"menuBarIcon": true, "startHidden": true, "startImmediately": true, "hostList": "127.0.0.1"})";

// Notes the launch ids each raise or activation was given.
class RecordingWindows : public DesktopWindowSystem {
public:
    using DesktopWindowSystem::DesktopWindowSystem;
    // Noted before the base class acts, since the pending ids are used only once. An activation
    // with no visible main window is left out; the window callback may be unset or return null, so
    // both are checked first.
    void activate() override {
        if (mainWindow && mainWindow() && mainWindow()->isVisible())
            given.push_back(pendingLaunchActivation());
        DesktopWindowSystem::activate();
    }
    bool raiseMainWindow() override {
        given.push_back(pendingLaunchActivation());
        return DesktopWindowSystem::raiseMainWindow();
    }
    // One request may add several entries, so the tests clear this first and look at the front
    // entry, the first to see the ids.
    std::vector<LaunchActivation> given;
};

class AppTest : public ::testing::Test {
protected:
    // Call before start(). The temporary stream is closed at the end of the statement, so the file
    // is complete when the model is built.
    void writeSettings(const std::string& json) { std::ofstream(temp.path() / "settings.json") << json; }
    void start(bool hasTray, const LaunchOptions& options = {}) {
        tray = hasTray;
        ports = world.ports();
        // Replaces the fake world's window system before the model is built, so that model and
        // application share the recording one.
        ports.windows = windows;
        model = std::make_unique<AppModel>(ports);
        app = std::make_unique<SonarLatticeApp>(*model, *windows);
        // Replaced before launch, so that a quit request is counted and does not end the test
        // program.
        app->quit = [this] { ++quits; };
        app->willFinishLaunching();
        // Captured between the two callbacks, because finishing the launch may change the policy.
        policyBeforeLaunch = windows->activationPolicy();
        // Set only after the first callback, so the policy before launch rests on the stored
        // settings and not on the command line.
        LaunchBridge::setOptions(options);
        app->didFinishLaunching();
    }
    // Runs the model's posted jobs and the application's queued ones.
    void settle() {
        // The two queues can feed each other: a model job may queue an event whose handler posts
        // another job. Three rounds cover short chains, not chains of any length.
        for (int i = 0; i < 3; ++i) {
            world.queue->runReady();
            QCoreApplication::processEvents();
        }
    }
    void TearDown() override {
        // The options are shared by the whole process and would otherwise leak into the next test.
        // The application goes before the model, which it was given by reference.
        LaunchBridge::setOptions({});
        app.reset();
        model.reset();
    }

    test::TempFolder temp;
    // Built on the folder above, so the two members must keep this order.
    test::FakeWorld world{temp.path()};
    bool tray = true;
    // The tray flag is read at each call, so start() can still change it although the window
    // system is made together with the fixture.
    std::shared_ptr<RecordingWindows> windows = std::make_shared<RecordingWindows>([this] { return tray; });
    Ports ports;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<SonarLatticeApp> app;
    ActivationPolicy policyBeforeLaunch = ActivationPolicy::regular;
    int quits = 0;
};

TEST_F(AppTest, PlainStartShowsTheWindowAndQuitsWhenItCloses) {
    start(true);
    settle();
    EXPECT_TRUE(app->mainWindow().isVisible());
    EXPECT_EQ(app->mainWindow().windowTitle(), QStringLiteral("SonarLattice"));
    EXPECT_EQ(app->mainWindow().size(), QSize(1100, 720));
    EXPECT_TRUE(app->shouldTerminateAfterLastWindowClosed()) << "menu-bar icon off by default";
    app->mainWindow().close();
    app->lastWindowClosed();
    EXPECT_EQ(quits, 1);
}

TEST_F(AppTest, HiddenStartWithATrayNeverShowsTheWindowAndKeepsRunning) {
    writeSettings(kHiddenTrayStart);
    start(true);
    settle();
    EXPECT_EQ(policyBeforeLaunch, ActivationPolicy::accessory);
    EXPECT_TRUE(model->running());
    EXPECT_FALSE(app->mainWindow().isVisible());
    EXPECT_TRUE(world.statusView->visible);
    EXPECT_FALSE(app->shouldTerminateAfterLastWindowClosed());
    app->lastWindowClosed();
    EXPECT_EQ(quits, 0);

    // A second start with no window visible brings it back.
    app->receive({InstanceMessage::Kind::reopen, {}});
    EXPECT_TRUE(app->mainWindow().isVisible());
    EXPECT_EQ(windows->activationPolicy(), ActivationPolicy::regular);
}

TEST_F(AppTest, HiddenStartWithoutATrayShowsTheWindowAndQuitsOnClose) {
    writeSettings(kHiddenTrayStart);
    start(false);
    settle();
    EXPECT_EQ(policyBeforeLaunch, ActivationPolicy::regular);
    EXPECT_TRUE(model->running());
    EXPECT_TRUE(app->mainWindow().isVisible());
    EXPECT_TRUE(model->settings().menuBarIcon) << "the stored setting is not changed";
    EXPECT_TRUE(app->shouldTerminateAfterLastWindowClosed());
}

TEST_F(AppTest, CommandLineHostsDoNotCountBeforeLaunchButHideAfterIt) {
    // The stored list is blank, so the accessory rule fails before launch. The host from the
    // command line comes in later, starts the monitoring and lets the window be hidden.
    writeSettings(R"({"menuBarIcon": true, "startHidden": true, "startImmediately": true, "hostList": ""})");
    start(true, LaunchOptions::parse({"127.0.0.1"}));
    EXPECT_EQ(policyBeforeLaunch, ActivationPolicy::regular);
    settle();
    EXPECT_TRUE(model->running());
    EXPECT_FALSE(app->mainWindow().isVisible()) << "hidden by launch on the next turn";
}

TEST_F(AppTest, QuitFromTheTrayStopsMonitoringFirst) {
    writeSettings(R"({"menuBarIcon": true, "startImmediately": true, "hostList": "127.0.0.1"})");
    start(true);
    settle();
    ASSERT_TRUE(model->running());
    // Starts as true so that a quit handler that is not called fails the check as well.
    bool runningAtQuit = true;
    app->quit = [&] {
        runningAtQuit = model->running();
        ++quits;
    };
    model->statusItem().setQuitHandler([this] { app->requestQuit(); });
    model->statusItem().perform(StatusAction::quit);
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(runningAtQuit);
    EXPECT_FALSE(model->running());
}

TEST_F(AppTest, OpenedFileReplacesABlankListAndIsAppendedOtherwise) {
    writeSettings(R"({"hostList": "  \n "})");
    start(true);
    settle();
    const auto first = temp.path() / "a.txt";
    const auto second = temp.path() / "b.txt";
    std::ofstream(first) << "127.0.0.1\n";
    std::ofstream(second) << "127.0.0.2\n";
    app->receive({InstanceMessage::Kind::openFile, first.string()});
    EXPECT_EQ(model->settings().hostList, "127.0.0.1\n");
    app->openFiles({second, first});
    // Appending puts a newline between the old list and the new text. The old list already ends
    // with one, which gives the empty line here.
    EXPECT_EQ(model->settings().hostList, "127.0.0.1\n\n127.0.0.2\n") << "only the first file, appended";
    app->openFiles({});
    // An empty open changes nothing, and the blank line between the two addresses makes no record.
    EXPECT_EQ(model->records().size(), 2u);
}

TEST_F(AppTest, ReopenLeavesAVisibleWindowShownAndRestoresAMinimizedOne) {
    start(true);
    settle();
    ASSERT_TRUE(app->mainWindow().isVisible());
    app->handleReopen();
    EXPECT_TRUE(app->mainWindow().isVisible());

    // A minimized window is not a visible one: a second start brings it back, maximized as it was.
    app->mainWindow().setWindowState(Qt::WindowMaximized | Qt::WindowMinimized);
    ASSERT_TRUE(app->mainWindow().isMinimized());
    app->handleReopen();
    EXPECT_FALSE(app->mainWindow().isMinimized());
    EXPECT_TRUE(app->mainWindow().isMaximized());
}

TEST_F(AppTest, HandedIdsGoWithTheRaiseOfTheirRequestOnly) {
    using K = InstanceMessage::Kind;
    writeSettings(kHiddenTrayStart);
    start(true);
    settle();
    ASSERT_FALSE(app->mainWindow().isVisible());
    const LaunchActivation launch{"launcher-1_TIME5", "tok"};

    // Hidden: the window is shown and raised with the ids.
    windows->given.clear();
    app->receive({K::startupId, {}, launch.startupId});
    app->receive({K::activationToken, {}, launch.activationToken});
    EXPECT_TRUE(windows->given.empty()) << "nothing is raised before the request itself";
    app->receive({K::reopen});
    EXPECT_TRUE(app->mainWindow().isVisible());
    ASSERT_FALSE(windows->given.empty());
    EXPECT_EQ(windows->given.front(), launch);
    EXPECT_TRUE(windows->pendingLaunchActivation().empty()) << "used once";

    // Visible: activated with them.
    windows->given.clear();
    app->receive({K::startupId, {}, "launcher-2_TIME6"});
    app->receive({K::reopen});
    ASSERT_FALSE(windows->given.empty());
    // The request before carried a token and this one does not. The empty token shows that nothing
    // is left over from the earlier launch.
    EXPECT_EQ(windows->given.front(), (LaunchActivation{"launcher-2_TIME6", ""}));

    // A request without ids raises without any, and ids of a request that raises nothing end with it.
    windows->given.clear();
    app->receive({K::reopen});
    ASSERT_FALSE(windows->given.empty());
    EXPECT_TRUE(windows->given.front().empty());
    const auto file = temp.path() / "a.txt";
    std::ofstream(file) << "127.0.0.1\n";
    app->receive({K::startupId, {}, "launcher-3_TIME7"});
    app->receive({K::openFile, file.string()});
    // The window is already visible and opening a file does not raise it, so the id goes unused.
    // It must still be dropped, or a later raise would carry it.
    EXPECT_TRUE(windows->pendingLaunchActivation().empty());
}

} // namespace
} // namespace sl

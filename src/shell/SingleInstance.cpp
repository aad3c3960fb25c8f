#include "shell/SingleInstance.h"

#include "appmodel/TerminalScripts.h"
#include "hostdata/Descriptor.h"

#include <QByteArray>
#include <QLocalSocket>
#include <QLockFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace sl {

namespace {

constexpr int connectTimeoutMs = 1500;
constexpr int replyTimeoutMs = 5000;
constexpr qsizetype maxRequestBytes = 64 * 1024;
// Starts that wait to be accepted while accepting rests (no descriptors left).
constexpr int backlog = 64;
// Accepted per turn of the event loop, so that a flood never holds it.
constexpr int acceptsPerTurn = 16;

const QByteArray endLine = "end\n";
const QByteArray okLine = "ok\n";

// Runs while descriptors may still be short; see accept().
__attribute__((no_sanitize("vptr"))) void resumeAccepting(QSocketNotifier* notifier) {
    notifier->setEnabled(true);
}

} // namespace

SingleInstance::SingleInstance(std::filesystem::path socketPath, QObject* parent)
    : SingleInstance(std::move(socketPath), Limits{}, parent) {}

SingleInstance::SingleInstance(std::filesystem::path socketPath, Limits limits, QObject* parent)
    : QObject(parent), path_(std::move(socketPath)), limits_(limits) {}

SingleInstance::~SingleInstance() {
    if (listener_ < 0)
        return;
    delete notifier_; // before its descriptor closes
    ::close(listener_);
    struct stat info {};
    if (::stat(path_.c_str(), &info) == 0 && info.st_dev == fileDevice_ && info.st_ino == fileInode_)
        ::unlink(path_.c_str());
}

std::filesystem::path SingleInstance::defaultSocketPath() {
    const auto folder = TerminalScripts::preparePrivateFolder(TerminalScripts::privateFolderLocation());
    if (!folder.folder)
        return {};
    return *folder.folder / "instance";
}

namespace {

// The trailing space is part of the word: decode() takes everything after it as the encoded text.
const std::string startupIdWord = "startup-id ";
const std::string activationTokenWord = "activation-token ";

// Percent-encoded, so no byte of the text can end the line.
std::string encoded(const std::string& text) {
    // The slash stays readable: "/tmp/a b" goes out as "/tmp/a%20b", and a newline in a name as
    // "%0A".
    return QByteArray::fromStdString(text).toPercentEncoding("/").toStdString();
}

std::string decoded(const std::string& text) {
    return QByteArray::fromPercentEncoding(QByteArray::fromStdString(text)).toStdString();
}

} // namespace

std::string SingleInstance::encode(const InstanceMessage& message) {
    switch (message.kind) {
    case InstanceMessage::Kind::reopen:
        return "reopen\n";
    case InstanceMessage::Kind::openFile:
        return "open " + encoded(message.path) + "\n";
    case InstanceMessage::Kind::startupId:
        return startupIdWord + encoded(message.text) + "\n";
    case InstanceMessage::Kind::activationToken:
        return activationTokenWord + encoded(message.text) + "\n";
    }
    return {};
}

std::optional<InstanceMessage> SingleInstance::decode(const std::string& line) {
    // Lines are expected without their newline, as accept() splits them.
    if (line == "reopen")
        return InstanceMessage{InstanceMessage::Kind::reopen, {}};
    for (const auto& [word, kind] :
         {std::pair{&startupIdWord, InstanceMessage::Kind::startupId},
          std::pair{&activationTokenWord, InstanceMessage::Kind::activationToken}}) {
        if (line.rfind(*word, 0) != 0)
            continue;
        std::string text = decoded(line.substr(word->size()));
        // Handed on as C strings (environment, X properties): a NUL would cut them.
        if (text.empty() || text.find('\0') != std::string::npos)
            return std::nullopt;
        return InstanceMessage{kind, {}, std::move(text)};
    }
    // A relative path is refused, since the sender's working folder need not be this process's.
    if (line.rfind("open ", 0) == 0) {
        std::string path = decoded(line.substr(5));
        if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
            return std::nullopt;
        return InstanceMessage{InstanceMessage::Kind::openFile, std::move(path)};
    }
    return std::nullopt;
}

SingleInstance::Outcome SingleInstance::claim(const std::vector<InstanceMessage>& messages) {
    if (path_.empty())
        return Outcome::failed;
    const QString socket = QString::fromStdString(path_.string());
    QLockFile lock(socket + QStringLiteral(".lock"));
    lock.setStaleLockTime(10000);
    // Without the lock (a stuck peer) go on anyway: the socket still decides.
    const bool locked = lock.tryLock(3000);

    if (handOver(messages))
        return Outcome::handedOver;

    // Nobody answers: whatever socket file is there is stale.
    const bool listening = listen();
    if (locked)
        lock.unlock();
    return listening ? Outcome::primary : Outcome::failed;
}

bool SingleInstance::listen() {
    // Bound under a name of its own, made the user's alone, then put in place over a stale socket
    // in one step: nobody ever finds no socket, or one they may not use.
    const std::string path = path_.string();
    const std::string fresh = path + ".new-" + std::to_string(::getpid());
    sockaddr_un address{};
    if (fresh.size() >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, fresh.c_str(), fresh.size() + 1);
    Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.get() < 0)
        return false;
    ::unlink(fresh.c_str()); // left by an earlier process of the same id
    struct stat info {};
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return false;
    if (::chmod(fresh.c_str(), S_IRUSR | S_IWUSR) != 0 || ::listen(fd.get(), backlog) != 0 ||
        ::rename(fresh.c_str(), path.c_str()) != 0 || ::stat(path.c_str(), &info) != 0) {
        ::unlink(fresh.c_str());
        return false;
    }
    fileDevice_ = info.st_dev;
    fileInode_ = info.st_ino;
    listener_ = fd.release();
    notifier_ = new QSocketNotifier(listener_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &SingleInstance::accept);
    pause_ = new QTimer(this);
    pause_->setSingleShot(true);
    pause_->setInterval(limits_.acceptPause);
    connect(pause_, &QTimer::timeout, notifier_, [notifier = notifier_] { resumeAccepting(notifier); });
    return true;
}

// Blocks without an event loop: up to 1.5 seconds to connect, then up to 5 for the write and 5 for
// each wait on the reply.
bool SingleInstance::handOver(const std::vector<InstanceMessage>& messages) {
    QLocalSocket peer;
    peer.connectToServer(QString::fromStdString(path_.string()));
    if (!peer.waitForConnected(connectTimeoutMs))
        return false;
    QByteArray request;
    for (const InstanceMessage& m : messages)
        request += QByteArray::fromStdString(encode(m));
    request += endLine;
    peer.write(request);
    if (!peer.waitForBytesWritten(replyTimeoutMs))
        return false;
    QByteArray reply;
    // A failed wait leaves the loop with whatever has arrived; a partial "ok" without its newline
    // differs from okLine and counts as not handed over.
    while (!reply.contains('\n')) {
        if (!peer.waitForReadyRead(replyTimeoutMs))
            break;
        reply += peer.readAll();
    }
    peer.disconnectFromServer();
    return reply == okLine;
}

// Without the sanitizer's vptr check: it tests memory through a pipe of its own, and here the
// descriptors may be exactly what is missing, which it then reports as a bad object.
__attribute__((no_sanitize("vptr"))) void SingleInstance::accept() {
    for (int i = 0; i < acceptsPerTurn; ++i) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            if (connections_ >= limits_.maxConnections)
                ::close(fd);
            else
                serve(fd);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            // No descriptors (or memory) left: the start waits in the queue and the socket stays.
            // The socket stays readable too, so accepting rests a moment instead of spinning.
            notifier_->setEnabled(false);
            pause_->start();
        }
        return;
    }
}

void SingleInstance::serve(int fd) {
    auto* peer = new QLocalSocket(this);
    if (!peer->setSocketDescriptor(fd, QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
        ::close(fd);
        delete peer;
        return;
    }
    ++connections_;
    connect(peer, &QObject::destroyed, this, [this] { --connections_; });
    connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    // A start writes its request at once; what sends none in time holds a place for nothing.
    QTimer::singleShot(limits_.requestTimeout, peer, [peer] {
        peer->abort();
        peer->deleteLater();
    });
    auto buffer = std::make_shared<QByteArray>();
    connect(peer, &QLocalSocket::readyRead, this, [this, peer, buffer] {
        *buffer += peer->readAll();
        if (buffer->size() > maxRequestBytes) {
            peer->abort();
            peer->deleteLater();
            return;
        }
        // The request ends with a line of its own ("open /x/legend" must not end it).
        if (*buffer != endLine && !buffer->endsWith('\n' + endLine))
            return;
        std::vector<InstanceMessage> messages;
        for (const QByteArray& line : buffer->split('\n')) {
            if (line.isEmpty() || line + '\n' == endLine)
                continue;
            if (auto m = decode(line.toStdString()))
                messages.push_back(*m);
        }
        buffer->clear();
        peer->write(okLine);
        peer->flush();
        peer->disconnectFromServer(); // its place is free for the next start
        // Acted on after the reply, so the sender is never kept waiting by what they do.
        for (const InstanceMessage& m : messages)
            if (onMessage)
                onMessage(m);
    });
}

} // namespace sl

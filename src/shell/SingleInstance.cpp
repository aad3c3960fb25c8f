/*
 * Makes one process the listener on a socket path and lets later ones pass their messages to it.
 * claim() first tries handOver(); if that fails it removes the socket file and listens itself, and
 * accept() then serves the peers. A request is one encoded line per message, closed by an end
 * line, and the answer is a single ok line. encode() and decode() are the two sides of that
 * format, so they have to change together.
 */
#include "shell/SingleInstance.h"

#include "appmodel/TerminalScripts.h"

#include <QByteArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

#include <utility>

namespace sl {

namespace {

constexpr int connectTimeoutMs = 1500;
constexpr int replyTimeoutMs = 5000;
// Limit on the bytes gathered for one request, 65536; going over it aborts the connection without
// a reply.
constexpr qsizetype maxRequestBytes = 64 * 1024;

const QByteArray endLine = "end\n";
const QByteArray okLine = "ok\n";

} // namespace

SingleInstance::SingleInstance(std::filesystem::path socketPath, QObject* parent)
    : QObject(parent), path_(std::move(socketPath)) {}

SingleInstance::~SingleInstance() = default;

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
    // In milliseconds: a lock file older than ten seconds counts as stale, and the attempt below
    // waits at most three.
    lock.setStaleLockTime(10000);
    // Without the lock (a stuck peer) go on anyway: the socket still decides.
    const bool locked = lock.tryLock(3000);

    // Asked while holding the lock, so a start that had to wait for it finds the earlier one
    // already listening. On this return QLockFile's destructor releases the lock.
    if (handOver(messages))
        return Outcome::handedOver;

    // Nobody answers: whatever socket file is there is stale.
    QLocalServer::removeServer(socket);
    server_ = new QLocalServer(this);
    // Has to come before listen(), which creates the socket with these access rights.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socket)) {
        delete server_;
        server_ = nullptr;
        if (locked)
            lock.unlock();
        return Outcome::failed;
    }
    // Peers are announced from the event loop, so onMessage can still be set after claim()
    // returns.
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
    if (locked)
        lock.unlock();
    return Outcome::primary;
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

void SingleInstance::accept() {
    while (QLocalSocket* peer = server_->nextPendingConnection()) {
        // One buffer per connection, kept alive by the lambda, since a request may arrive in
        // several reads.
        auto buffer = std::make_shared<QByteArray>();
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        connect(peer, &QLocalSocket::readyRead, this, [this, peer, buffer] {
            *buffer += peer->readAll();
            if (buffer->size() > maxRequestBytes) {
                peer->abort();
                return;
            }
            // The request ends with a line of its own ("open /x/legend" must not end it).
            if (*buffer != endLine && !buffer->endsWith('\n' + endLine))
                return;
            std::vector<InstanceMessage> messages;
            // For "reopen\nend\n" the pieces are "reopen", "end" and an empty one after the last
            // newline; just the first reaches decode().
            for (const QByteArray& line : buffer->split('\n')) {
                if (line.isEmpty() || line + '\n' == endLine)
                    continue;
                if (auto m = decode(line.toStdString()))
                    messages.push_back(*m);
            }
            // Emptied so a further request on this connection starts afresh and does not repeat
            // these messages.
            buffer->clear();
            peer->write(okLine);
            // Pushes the reply out now, since the handlers below run before control is back in the
            // event loop.
            peer->flush();
            // Acted on after the reply, so the sender is never kept waiting by what they do.
            for (const InstanceMessage& m : messages)
                if (onMessage)
                    onMessage(m);
        });
    }
}

} // namespace sl

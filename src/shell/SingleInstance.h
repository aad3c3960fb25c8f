#pragma once

// One window front end per user: the first one listens on a local socket in the user's private
// runtime folder; a later start hands its request (bring the window back, or open a file) to it
// and ends. A socket left behind by a crashed instance is removed and taken over. A lock file
// beside the socket makes "nobody listens, so I listen" one step between two starts.
//
// The listener is the instance's own for as long as it lives: a connection that sends no whole
// request in time is closed, only a few are served at once (the rest closed at once), and a failed
// accept (no descriptors left) only pauses accepting: the socket file stays and listens on.
//
// Main thread only. Messages arrive on the main thread through onMessage, from the event loop.

#include <QObject>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QSocketNotifier;
class QTimer;

namespace sl {

// A request is its messages in order. A second start sends its launcher's ids first, then what
// it asks for; a running instance that does not know a line skips it, so older and newer
// programs still hand over to each other.
struct InstanceMessage {
    enum class Kind { reopen, openFile, startupId, activationToken };
    InstanceMessage(Kind k = Kind::reopen, std::string p = {}, std::string t = {})
        : kind(k), path(std::move(p)), text(std::move(t)) {}

    Kind kind = Kind::reopen;
    std::string path; // openFile: an absolute path
    std::string text; // startupId, activationToken: as the launcher gave it

    friend bool operator==(const InstanceMessage&, const InstanceMessage&) = default;
};

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        primary,    // this process listens now
        handedOver, // a running instance took the messages
        failed,     // neither (no private folder, socket error): run on without the socket
    };

    // What one connection may take and how many are served at once.
    struct Limits {
        std::chrono::milliseconds requestTimeout{5000}; // to send the whole request
        int maxConnections = 32;
        std::chrono::milliseconds acceptPause{250}; // after a failed accept, before the next try
    };

    explicit SingleInstance(std::filesystem::path socketPath, QObject* parent = nullptr);
    SingleInstance(std::filesystem::path socketPath, Limits limits, QObject* parent = nullptr);
    // Stops listening and removes the socket file, unless another instance has put its own there.
    ~SingleInstance() override;

    // The socket in the user's private folder ($XDG_RUNTIME_DIR/SonarLattice, else a folder of the
    // user's own under the temporary folder), the folder made when missing; empty when it cannot be.
    static std::filesystem::path defaultSocketPath();

    // Hands `messages` to a running instance, or becomes the running one.
    Outcome claim(const std::vector<InstanceMessage>& messages);

    // One line per message, as sent.
    static std::string encode(const InstanceMessage& message);
    static std::optional<InstanceMessage> decode(const std::string& line);

    std::function<void(const InstanceMessage&)> onMessage;

    const std::filesystem::path& socketPath() const { return path_; }

private:
    bool handOver(const std::vector<InstanceMessage>& messages);
    bool listen();
    void accept();
    void serve(int fd);

    std::filesystem::path path_;
    Limits limits_;
    int listener_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QTimer* pause_ = nullptr;
    int connections_ = 0;
    // The socket file as bound, so that only this one is removed at the end.
    std::uint64_t fileDevice_ = 0;
    std::uint64_t fileInode_ = 0;
};

} // namespace sl

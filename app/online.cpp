// The live run's client: libcurl loaded when asked for, a sender thread, and the few fields of
// the server's answers it reads.
#include "app/online.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <functional>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

namespace dunvik {

namespace {

// The parts of libcurl's stable C interface the client calls, with the values its header gives
// them (curl/curl.h of libcurl 7 and 8): the player's build needs no development package.
using CURL = void;
struct curl_slist;
constexpr int kOptUrl = 10002;
constexpr int kOptPostFields = 10015;
constexpr int kOptPostFieldSize = 60;
constexpr int kOptHttpHeader = 10023;
constexpr int kOptWriteFunction = 20011;
constexpr int kOptWriteData = 10001;
constexpr int kOptTimeoutMs = 155;
constexpr int kOptConnectTimeoutMs = 156;
constexpr int kOptNoSignal = 99;
constexpr int kOptPost = 47;
constexpr int kInfoResponseCode = 0x200002;
constexpr int kOptHttpGet = 80;
constexpr int kOptXferInfoFunction = 20219;
constexpr int kOptXferInfoData = 10057;
constexpr int kOptNoProgress = 43;
constexpr int kOptLowSpeedLimit = 19;
constexpr int kOptLowSpeedTime = 20;
constexpr long kGlobalDefault = 3;

using WriteCallback = std::size_t (*)(char*, std::size_t, std::size_t, void*);

// The text of the value of "key" in a JSON object of the server's: a number as its digits, a
// string without its quotes (the server's strings hold no escapes but \"), null as "".
std::string field(const std::string& json, const std::string& key, std::size_t from = 0) {
    const std::size_t at = json.find("\"" + key + "\":", from);
    if (at == std::string::npos) return "";
    std::size_t i = at + key.size() + 3;
    if (i < json.size() && json[i] == '"') {
        std::string out;
        for (++i; i < json.size() && json[i] != '"'; ++i) {
            if (json[i] == '\\' && i + 1 < json.size()) ++i;
            out += json[i];
        }
        return out;
    }
    const std::size_t end = json.find_first_of(",}]", i);
    const std::string value = json.substr(i, end - i);
    return value == "null" ? "" : value;
}

std::string upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

}  // namespace

// libcurl, loaded only for a live run.
class HttpClient {
public:
    static std::unique_ptr<HttpClient> load() {
        void* handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return nullptr;
        std::unique_ptr<HttpClient> c(new HttpClient);
        c->globalInit = reinterpret_cast<int (*)(long)>(dlsym(handle, "curl_global_init"));
        c->init = reinterpret_cast<CURL* (*)()>(dlsym(handle, "curl_easy_init"));
        c->setopt = reinterpret_cast<int (*)(CURL*, int, ...)>(dlsym(handle, "curl_easy_setopt"));
        c->perform = reinterpret_cast<int (*)(CURL*)>(dlsym(handle, "curl_easy_perform"));
        c->getinfo = reinterpret_cast<int (*)(CURL*, int, ...)>(dlsym(handle, "curl_easy_getinfo"));
        c->cleanup = reinterpret_cast<void (*)(CURL*)>(dlsym(handle, "curl_easy_cleanup"));
        c->append = reinterpret_cast<curl_slist* (*)(curl_slist*, const char*)>(
            dlsym(handle, "curl_slist_append"));
        c->freeAll = reinterpret_cast<void (*)(curl_slist*)>(dlsym(handle, "curl_slist_free_all"));
        if (!c->globalInit || !c->init || !c->setopt || !c->perform || !c->getinfo || !c->cleanup ||
            !c->append || !c->freeAll || c->globalInit(kGlobalDefault) != 0) {
            return nullptr;
        }
        return c;
    }
    // The library stays loaded until the program ends: it and the TLS library under it keep
    // memory of their own from the first use, which unloading would strand.
    ~HttpClient() = default;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    struct Answer {
        long status = 0;  // 0: no answer
        std::string body;
    };
    // One POST; waits at most `timeout` for the answer.
    Answer post(const std::string& url, const std::string& body, const std::string& authorization,
                std::chrono::milliseconds timeout) {
        Answer a;
        CURL* curl = init();
        if (curl == nullptr) return a;
        curl_slist* headers = append(nullptr, "Content-Type: text/plain");
        if (!authorization.empty()) {
            headers = append(headers, ("Authorization: Bearer " + authorization).c_str());
        }
        const WriteCallback collect = [](char* data, std::size_t size, std::size_t count,
                                         void* out) {
            static_cast<std::string*>(out)->append(data, size * count);
            return size * count;
        };
        setopt(curl, kOptUrl, url.c_str());
        setopt(curl, kOptPost, 1L);
        setopt(curl, kOptPostFields, body.c_str());
        setopt(curl, kOptPostFieldSize, static_cast<long>(body.size()));
        setopt(curl, kOptHttpHeader, headers);
        setopt(curl, kOptWriteFunction, collect);
        setopt(curl, kOptWriteData, &a.body);
        setopt(curl, kOptNoSignal, 1L);
        setopt(curl, kOptTimeoutMs, static_cast<long>(timeout.count()));
        setopt(curl, kOptConnectTimeoutMs, static_cast<long>(timeout.count()));
        if (perform(curl) == 0) getinfo(curl, kInfoResponseCode, &a.status);
        cleanup(curl);
        freeAll(headers);
        return a;
    }

    // A GET whose body goes to `data` as it comes, until the server ends it or `stop` holds;
    // the status, 0 when there was no answer.
    long stream(const std::string& url, const std::function<void(const char*, std::size_t)>& data,
                const std::atomic<bool>& stop) {
        CURL* curl = init();
        if (curl == nullptr) return 0;
        struct Context {
            const std::function<void(const char*, std::size_t)>* data;
            const std::atomic<bool>* stop;
        } context{&data, &stop};
        const WriteCallback collect = [](char* bytes, std::size_t size, std::size_t count,
                                         void* out) {
            auto* c = static_cast<Context*>(out);
            (*c->data)(bytes, size * count);
            return c->stop->load() ? std::size_t{0} : size * count;
        };
        using Progress = int (*)(void*, long long, long long, long long, long long);
        const Progress progress = [](void* out, long long, long long, long long, long long) {
            return static_cast<Context*>(out)->stop->load() ? 1 : 0;
        };
        setopt(curl, kOptUrl, url.c_str());
        setopt(curl, kOptHttpGet, 1L);
        setopt(curl, kOptWriteFunction, collect);
        setopt(curl, kOptWriteData, &context);
        setopt(curl, kOptNoProgress, 0L);
        setopt(curl, kOptXferInfoFunction, progress);
        setopt(curl, kOptXferInfoData, &context);
        setopt(curl, kOptNoSignal, 1L);
        setopt(curl, kOptConnectTimeoutMs, 10000L);
        // A stream says something at least every 15 s: one silent for longer was cut on the
        // way without a word, and is given up so that it can be asked for again.
        setopt(curl, kOptLowSpeedLimit, 1L);
        setopt(curl, kOptLowSpeedTime, 45L);
        long status = 0;
        perform(curl);
        getinfo(curl, kInfoResponseCode, &status);
        cleanup(curl);
        return status;
    }

private:
    HttpClient() = default;
    int (*globalInit)(long) = nullptr;
    CURL* (*init)() = nullptr;
    int (*setopt)(CURL*, int, ...) = nullptr;
    int (*perform)(CURL*) = nullptr;
    int (*getinfo)(CURL*, int, ...) = nullptr;
    void (*cleanup)(CURL*) = nullptr;
    curl_slist* (*append)(curl_slist*, const char*) = nullptr;
    void (*freeAll)(curl_slist*) = nullptr;
};

Result<std::unique_ptr<OnlineRun>> OnlineRun::start(const std::string& url,
                                                    const std::string& name) {
    std::unique_ptr<OnlineRun> run(new OnlineRun);
    run->http_ = HttpClient::load();
    if (!run->http_) {
        return Failure{"--online needs libcurl (libcurl.so.4), which cannot be loaded"};
    }
    run->base_ = url;
    while (!run->base_.empty() && run->base_.back() == '/') run->base_.pop_back();
    std::string query;
    for (const unsigned char c : name) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        query += hex;
    }
    const HttpClient::Answer a =
        run->http_->post(run->base_ + "/api/runs?name=" + query, "", "", std::chrono::seconds(10));
    if (a.status == 0) return Failure{"the score server at " + url + " cannot be reached"};
    if (a.status != 201) {
        const std::string why = field(a.body, "error");
        return Failure{"the score server would not start a run: " +
                       (why.empty() ? "HTTP " + std::to_string(a.status) : why)};
    }
    run->runId_ = field(a.body, "run");
    run->token_ = field(a.body, "token");
    const std::string seed = field(a.body, "seed");
    if (run->runId_.empty() || run->token_.empty() || seed.empty()) {
        return Failure{"the score server's answer is no run"};
    }
    run->seed_ = static_cast<std::uint16_t>(std::stoul(seed));
    static const cookie_io_functions_t kWriter = {
        nullptr,
        [](void* cookie, const char* data, std::size_t size) -> ssize_t {
            return OnlineRun::write(cookie, data, size);
        },
        nullptr, nullptr};
    run->file_ = fopencookie(run.get(), "w", kWriter);
    if (run->file_ == nullptr || pipe2(run->wakePipe_, O_NONBLOCK | O_CLOEXEC) != 0) {
        return Failure{"cannot keep the run's lines"};
    }
    return run;
}

OnlineRun::~OnlineRun() {
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    wake_.notify_all();
    nudge();
    if (sender_.joinable()) sender_.join();
    if (file_ != nullptr) std::fclose(file_);
    for (const int fd : wakePipe_) {
        if (fd >= 0) close(fd);
    }
}

void OnlineRun::nudge() {
    const char byte = 1;
    if (wakePipe_[1] >= 0 && ::write(wakePipe_[1], &byte, 1) < 0) {
        // Full: a wake waits already.
    }
}

// A wait by poll's timeout, not a deadline on the steady clock: a tool that runs the game's clock
// at another rate (faketime) runs this one at the same rate, and the server sees the run at the
// pace its game plays it, rather than a sender that waits on the clock's other time for ever.
void OnlineRun::rest(std::unique_lock<std::mutex>& lock, int ms) {
    lock.unlock();
    pollfd woken{wakePipe_[0], POLLIN, 0};
    if (poll(&woken, 1, ms) > 0) {
        char bytes[64];
        while (read(wakePipe_[0], bytes, sizeof bytes) > 0) {
        }
    }
    lock.lock();
}

long OnlineRun::write(void* cookie, const char* data, std::size_t size) {
    auto* run = static_cast<OnlineRun*>(cookie);
    std::lock_guard lock(run->mutex_);
    run->text_.append(data, size);
    return static_cast<long>(size);
}

void OnlineRun::begin(const CountedKeys& polls, const StoppableTime& time) {
    polls_ = &polls;
    time_ = &time;
    sender_ = std::thread([this] { send(); });
}

// Every quarter second: the lines written since, a line saying how far the game has polled,
// or that its clock stands still; what the server has not taken goes again.
void OnlineRun::send() {
    long lastAt = -1;
    bool stopSent = false;
    bool headerSeen = false;
    auto lastSaid = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    while (true) {
        const bool last = finishing_;
        // The count first: every line of a poll counted is written by then.
        const long polls = polls_ != nullptr ? polls_->polls() : finalPolls_;
        const bool still = time_ != nullptr && time_->standingStill();
        std::size_t at = 0;
        while (true) {
            const std::size_t end = text_.find('\n', at);
            if (end == std::string::npos) break;
            lines_.push_back(text_.substr(at, end - at));
            at = end + 1;
        }
        text_.erase(0, at);
        const bool ended = !lines_.empty() && lines_.back().starts_with("end ");
        const auto now = std::chrono::steady_clock::now();
        // The recorder writes the header in one go: the run's own lines come after it.
        if (!headerSeen) {
            headerSeen = std::any_of(lines_.begin(), lines_.end(), [](const std::string& line) {
                return line.starts_with("hiscore ");
            });
        }
        if (!ended && headerSeen) {
            if (still && !stopSent) {
                lines_.push_back("stop " + std::to_string(polls) + " still");
                stopSent = true;
                lastAt = polls;
            } else if (!still &&
                       (polls != lastAt || now - lastSaid > std::chrono::milliseconds(900))) {
                lines_.push_back("at " + std::to_string(polls));
                stopSent = false;
                lastAt = polls;
            }
        }
        if (acked_ < lines_.size() && problem_.empty()) {
            lastSaid = now;
            lock.unlock();
            post(last);
            lock.lock();
        }
        if (stopSent && acked_ >= lines_.size()) {
            stopAcked_ = true;
            wake_.notify_all();
        }
        if (last && (ended || !problem_.empty())) return;
        if (last && acked_ >= lines_.size()) return;
        rest(lock, 250);
    }
}

// Sends the lines the server has not taken; false when it must be tried again.
bool OnlineRun::post(bool last) {
    std::string body;
    std::size_t from = 0;
    std::size_t count = 0;
    {
        std::lock_guard lock(mutex_);
        from = acked_;
        for (std::size_t i = acked_; i < lines_.size(); ++i) body += lines_[i] + "\n";
        count = lines_.size();
    }
    const HttpClient::Answer a =
        http_->post(base_ + "/api/runs/" + runId_ + "/lines?from=" + std::to_string(from + 1), body,
                    token_, std::chrono::seconds(last ? 10 : 5));
    std::lock_guard lock(mutex_);
    if (a.status == 200) {
        acked_ = std::max(acked_, count);
        lastAnswer_ = a.body;
        return true;
    }
    if (a.status >= 400 && a.status < 500 && a.status != 429 && problem_.empty()) {
        // Refused for good: nothing sent again would be taken.
        problem_ = field(a.body, "error");
        if (problem_.empty()) problem_ = "HTTP " + std::to_string(a.status);
        acked_ = lines_.size();
    }
    return false;
}

void OnlineRun::release() {
    std::lock_guard lock(mutex_);
    if (polls_ != nullptr) finalPolls_ = polls_->polls();
    polls_ = nullptr;
    time_ = nullptr;
}

void OnlineRun::stopNow() {
    std::unique_lock lock(mutex_);
    stopAcked_ = false;
    nudge();
    // Long enough for an answer on a working connection, short enough for Ctrl-Z.
    wake_.wait_for(lock, std::chrono::milliseconds(500), [&] { return stopAcked_; });
}

std::string OnlineRun::finish() {
    if (file_ != nullptr) std::fflush(file_);
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    nudge();
    // The last lines are sent again until the server takes them, for a while.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    if (sender_.joinable()) sender_.join();
    std::unique_lock lock(mutex_);
    while (problem_.empty() && acked_ < lines_.size() &&
           std::chrono::steady_clock::now() < deadline) {
        lock.unlock();
        post(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        lock.lock();
    }
    const std::string watch = "watch it at " + base_ + "/watch/" + runId_;
    if (!problem_.empty()) return "the score server refused the run: " + problem_;
    if (acked_ < lines_.size()) return "the score server could not be reached; the run is lost";
    const std::string& a = lastAnswer_;
    if (field(a, "ranking") != "true") {
        const std::string reason = field(a, "reason");
        return "NOT RANKED: " + (reason.empty() ? std::string("the run did not end") : reason);
    }
    std::string out;
    std::size_t at = a.find("\"games\":[");
    while (at != std::string::npos) {
        at = a.find('{', at);
        if (at == std::string::npos) break;
        const std::size_t end = a.find('}', at);
        const std::string game = a.substr(at, end - at + 1);
        const std::string rank = field(game, "rank");
        out += "SKILL " + field(game, "skill") + ", " + field(game, "score") + " POINTS: " +
               (rank.empty() ? upper(field(game, "reason")) : "RANK " + rank + " ON PLAYED LIVE") +
               "\n";
        at = end;
    }
    if (out.empty()) out = "NO GAME REACHED GAME OVER: NOTHING TO RANK\n";
    return out + watch;
}

Result<std::unique_ptr<RunStream>> RunStream::open(const std::string& target) {
    const std::size_t slash = target.rfind('/');
    const std::string id = slash == std::string::npos ? "" : target.substr(slash + 1);
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) {
        return Failure{"--watch takes URL/ID, the address of a run (its watch link)"};
    }
    std::string base = target.substr(0, slash);
    if (base.ends_with("/watch")) base.resize(base.size() - std::strlen("/watch"));
    std::unique_ptr<RunStream> stream(new RunStream);
    stream->http_ = HttpClient::load();
    if (!stream->http_)
        return Failure{"--watch needs libcurl (libcurl.so.4), which cannot be loaded"};
    stream->url_ = base + "/api/runs/" + id + "/stream";
    RunStream* s = stream.get();
    s->reader_ = std::thread([s] { s->follow(); });
    // The first event, or why there is none.
    std::unique_lock lock(s->mutex_);
    s->came_.wait_for(lock, std::chrono::seconds(15),
                      [s] { return !s->name_.empty() || s->ended_; });
    if (!s->problem_.empty()) return Failure{s->problem_};
    if (s->name_.empty()) return Failure{"the score server sent no run"};
    lock.unlock();
    return stream;
}

RunStream::~RunStream() {
    closing_ = true;
    came_.notify_all();
    if (reader_.joinable()) reader_.join();
}

// Reads the stream to its end. One cut before the end (the server restarted, a proxy let it go)
// is asked for again, for as long as the server's silence rule would keep the run going: its
// first event brings the run's lines again from the first, and those already taken are left
// out, so that the watch goes on where it stood.
void RunStream::follow() {
    const auto data = [this](const char* bytes, std::size_t size) { onData(bytes, size); };
    auto lastHeard = std::chrono::steady_clock::now();
    std::size_t heardBytes = 0;
    while (true) {
        const long status = http_->stream(url_, data, closing_);
        std::unique_lock lock(mutex_);
        if (closing_ || endSeen_) break;
        const bool started = !name_.empty();
        if (heardBytes != heard_) {
            heardBytes = heard_;
            lastHeard = std::chrono::steady_clock::now();
        }
        const std::string error = field(pending_, "error");
        const std::string why =
            status == 0     ? "the score server at " + url_ + " cannot be reached"
            : status == 200 ? "the stream ended before the run"
                            : "the score server would not show the run: " +
                                  (error.empty() ? "HTTP " + std::to_string(status) : error);
        if (!started) {
            problem_ = why;
            break;
        }
        if (std::chrono::steady_clock::now() - lastHeard > kStreamLostAfter) {
            problem_ = "the run's stream was lost and not found again: " + why;
            break;
        }
        pending_.clear();  // an event cut off comes again whole
        reconnecting_ = true;
        came_.notify_all();
        came_.wait_for(lock, kStreamRetry, [this] { return closing_.load(); });
        if (closing_) break;
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    came_.notify_all();
}

// Server-sent events: "event: NAME", "data: ..." lines, a blank line; comments start with ":".
void RunStream::onData(const char* data, std::size_t size) {
    std::lock_guard lock(mutex_);
    heard_ += size;
    pending_.append(data, size);
    while (true) {
        const std::size_t end = pending_.find("\n\n");
        if (end == std::string::npos) break;
        const std::string block = pending_.substr(0, end + 1);
        pending_.erase(0, end + 2);
        std::string event;
        std::vector<std::string> dataLines;
        for (std::size_t at = 0; at < block.size();) {
            const std::size_t eol = block.find('\n', at);
            const std::string line = block.substr(at, eol - at);
            at = eol + 1;
            if (line.starts_with("event: ")) event = line.substr(7);
            if (line.starts_with("data: ")) dataLines.push_back(line.substr(6));
        }
        if (event == "start" && !dataLines.empty()) {
            name_ = field(dataLines[0], "name");
            // A stream starts with the run's lines from the first, those taken before included.
            repeated_ = lines_.size();
            reconnecting_ = false;
            firstLines_ = true;
        }
        if (event == "lines") {
            const std::size_t skip = std::min(repeated_, dataLines.size());
            repeated_ -= skip;
            lines_.insert(lines_.end(), dataLines.begin() + static_cast<std::ptrdiff_t>(skip),
                          dataLines.end());
            // A stream's first lines are the run so far, all at once.
            if (firstLines_) past_ = lines_.size();
            firstLines_ = false;
        }
        if (event == "end") endSeen_ = true;
        if (event == "end" && !dataLines.empty()) {
            ending_ = field(dataLines[0], "ranking") == "true"
                          ? "RANKED"
                          : upper(field(dataLines[0], "reason"));
        }
    }
    came_.notify_all();
}

Result<std::string> RunStream::list(const std::string& url) {
    std::unique_ptr<HttpClient> http = HttpClient::load();
    if (!http) return Failure{"--watch needs libcurl (libcurl.so.4), which cannot be loaded"};
    std::string base = url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    std::string body;
    const std::atomic<bool> never{false};
    const long status = http->stream(
        base + "/api/runs", [&](const char* data, std::size_t size) { body.append(data, size); },
        never);
    if (status == 0) return Failure{"the score server at " + url + " cannot be reached"};
    if (status != 200)
        return Failure{"the score server would not list its runs: HTTP " + std::to_string(status)};
    std::string out;
    for (std::size_t at = body.find('{', 1); at != std::string::npos; at = body.find('{', at + 1)) {
        const std::size_t end = body.find('}', at);
        const std::string run = body.substr(at, end - at + 1);
        out += field(run, "id") + "  " + field(run, "name") + "  skill " + field(run, "skill") +
               "  score " + field(run, "score") + "  level " + field(run, "level") + "  " + base +
               "/watch/" + field(run, "id") + "\n";
    }
    return out.empty() ? std::string("no run is being played now\n") : out;
}

bool RunStream::take(std::vector<std::string>& lines, std::size_t taken,
                     std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    if (lines_.size() <= taken && !ended_) came_.wait_for(lock, wait);
    for (std::size_t i = taken; i < lines_.size(); ++i) lines.push_back(lines_[i]);
    return !(ended_ && lines_.size() <= taken);
}

std::string RunStream::name() const {
    std::lock_guard lock(mutex_);
    return name_;
}

std::string RunStream::ending() const {
    std::lock_guard lock(mutex_);
    return ending_;
}

std::string RunStream::problem() const {
    std::lock_guard lock(mutex_);
    return problem_;
}

std::size_t RunStream::pastLines() const {
    std::lock_guard lock(mutex_);
    return past_;
}

bool RunStream::reconnecting() const {
    std::lock_guard lock(mutex_);
    return reconnecting_;
}

}  // namespace dunvik

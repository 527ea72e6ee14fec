// The real dunvik-scores on a database of the test's, and an HTTP client of it.
#pragma once

#include <httplib.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/server/server_fixture.h"

namespace dunvik::scores::testing {

// The real server on its own SQLite file, with no limit on submissions.
class Server {
public:
    explicit Server(const std::string& db, std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"--db", db,          "--submissions-per-minute",
                                         "0",    "--workers", "2"};
        args.insert(args.end(), more.begin(), more.end());
        process_ = std::make_unique<ServerProcess>(args);
        client_ = std::make_unique<httplib::Client>("127.0.0.1", process_->port());
        client_->set_read_timeout(30);
    }
    httplib::Result post(const std::string& name, const std::string& demo) {
        return client_->Post(("/api/games?name=" + name).c_str(), demo, "text/plain");
    }
    nlohmann::json get(const std::string& path) {
        const httplib::Result r = client_->Get(path.c_str());
        EXPECT_TRUE(r && r->status == 200) << path;
        return r ? nlohmann::json::parse(r->body) : nlohmann::json();
    }
    httplib::Result page(const std::string& path) { return client_->Get(path.c_str()); }

private:
    std::unique_ptr<ServerProcess> process_;
    std::unique_ptr<httplib::Client> client_;
};

}  // namespace dunvik::scores::testing

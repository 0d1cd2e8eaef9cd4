#pragma once

#include <map>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

namespace lumenrift::testing {

// The built lumenrift-devstack running as a child process, for tests of the
// built agent. Stopped (SIGTERM) when the object goes away.
class DevstackProcess {
public:
    // Its standard error goes to `log` when one is named.
    explicit DevstackProcess(const std::string& program, const std::vector<std::string>& args = {},
                             const std::string& log = {});
    ~DevstackProcess();
    DevstackProcess(const DevstackProcess&) = delete;
    DevstackProcess& operator=(const DevstackProcess&) = delete;

    // The first line it printed.
    const boost::json::object& addresses() const { return addresses_; }
    std::uint16_t service_port() const;
    // LUMENRIFT_SERVICE_URL, LUMENRIFT_WEBSITE_HOST and LUMENRIFT_REGIONS for the agent.
    std::map<std::string, std::string> agent_environment() const;

private:
    int pid_ = -1;
    boost::json::object addresses_;
};

}  // namespace lumenrift::testing

/*
 * Builds the command line of each proxy as a function of the port, and leaves choosing the port
 * and starting the program to start_listening. microsocks takes its port as an argument, while
 * tinyproxy gets it through a configuration file written for that port.
 */
#include "support/proxies.h"

namespace tovra::testing {

std::optional<Listening> start_microsocks(const std::vector<std::string>& options) {
  // `options` is captured by reference, so the lambda must not be kept beyond this call.
  return start_listening([&options](uint16_t port) {
    std::vector<std::string> argv = {"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port)};
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
  });
}

std::optional<Listening> start_tinyproxy(const TempDir& dir) {
  return start_listening([&dir](uint16_t port) {
    // The port is part of the text, so the file has to be written anew for each port that is
    // tried.
    std::string config = dir.write("tinyproxy.conf", "Port " + std::to_string(port) +
                                                         "\n"
                                                         "Listen 127.0.0.1\n"
                                                         "Timeout 60\n"
                                                         "Allow 127.0.0.1\n"
                                                         "MaxClients 8\n"
                                                         "LogLevel Critical\n"
                                                         "LogFile \"" +
                                                         dir.file("tinyproxy.log") + "\"\n");
    // In the foreground, so that its pid is the one to stop.
    return std::vector<std::string>{"tinyproxy", "-d", "-c", config};
  });
}

}  // namespace tovra::testing

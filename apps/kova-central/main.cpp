// kova-central: the central office's voucher web service.
//
//   kova-central --listen 127.0.0.1:PORT --store DIR --users FILE [--cert C --key K]
//   kova-central add-user --users FILE --user NAME --unit CODE [--iterations N] [--password-file F]
//                (the password is read from standard input, one line, or from F)
//   kova-central remove-user --users FILE --user NAME
//
// Exit codes: 0 done, 2 failed or a mistake in the command line.
#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <thread>
#include <string>

#include "apps/common/cli.h"
#include "apps/kova-central/server/central_server.h"
#include "apps/kova-central/server/users.h"
#include "platform/file.h"
#include "platform/web/private_file.h"
#include "platform/workfolder.h"

// Takes one of three paths once the options are read: add-user and remove-user change the accounts
// file and return, and anything else serves until stopped. Helpers report trouble by throwing; the
// catch at the end turns a std::exception into one line on standard error and status 2.
int main(int argc, char** argv) {
  CLI::App app("The central office's voucher web service (HTTPS).", "kova-central");
  auto help = kova::apps::useSharedHelp(app);
  help->synopsis(&app, "--listen HOST:PORT --store DIR --users FILE [--cert C --key K] | add-user ...");
  app.footer("Exit status: 0 done, 2 failed (the message says why).");
  std::string listen, store, users, cert, key;
  int threads = 16;
  std::string readyFile, stopFile;
  // Not marked required, because CLI11 would then demand the serving options from add-user and
  // remove-user too; they are checked by hand further down.
  app.add_option("--listen", listen, "address and port to serve on, e.g. 127.0.0.1:8443");
  app.add_option("--store", store, "folder of the received files and the responses");
  app.add_option("--users", users, "the accounts file (made by add-user)");
  app.add_option("--cert", cert, "certificate (PEM); without --cert and --key a self-signed one in STORE/tls");
  app.add_option("--key", key, "its private key (PEM)");
  app.add_option("--threads", threads, "requests served at once (default 16)");
  app.add_option("--ready-file", readyFile, "written with the port once the server listens (port 0: a free one)");
  app.add_option("--stop-file", stopFile, "the server ends when this file appears (for scripts and tests)");
  // Each command binds --users to a string of its own, so a value given before the command name
  // lands in `users` and does not count for the command.
  std::string addUsers, user, unit, passwordFile;
  int iterations = kova::central::kDefaultIterations;
  CLI::App* add = app.add_subcommand("add-user", "adds or replaces an account; the password comes on standard input")->group("Commands");
  add->add_option("--users", addUsers, "the accounts file")->required();
  add->add_option("--user", user, "the user name")->required();
  add->add_option("--unit", unit, "the unit's six-digit code")->required();
  add->add_option("--iterations", iterations, "PBKDF2 iterations (default 600000)");
  add->add_option("--password-file", passwordFile, "read the password from the first line of this file instead");
  std::string removeUsers, removeName;
  CLI::App* remove = app.add_subcommand("remove-user", "removes an account; its sessions end at their next request")->group("Commands");
  remove->add_option("--users", removeUsers, "the accounts file")->required();
  remove->add_option("--user", removeName, "the user name")->required();
  // The last argument is false because running without a command is valid here: it means serve.
  if (auto rc = kova::apps::parseCommandLine(app, argc, argv, std::cout, std::cerr, false)) return *rc;
  try {
    const auto cwd = kova::platform::WorkingFolder::ofProcess();
    if (add->parsed()) {
      std::string password;
      // Only one line is read. A line ending in CRLF leaves a '\r' that the loop below strips, so
      // "secret12\r" becomes eight characters, just enough for addUser(), which also refuses an
      // empty password.
      if (passwordFile.empty()) {
        std::getline(std::cin, password);
      } else {
        std::ifstream in(cwd.resolve(passwordFile));
        if (!in) throw std::runtime_error(passwordFile + ": cannot be read");
        std::getline(in, password);
      }
      while (!password.empty() && (password.back() == '\r' || password.back() == '\n')) password.pop_back();
      kova::central::addUser(cwd.resolve(addUsers), user, unit, password, iterations);
      std::cout << "kova-central: user " << user << " of unit " << unit << " saved in " << addUsers << "\n";
      return 0;
    }
    if (remove->parsed()) {
      if (!kova::central::removeUser(cwd.resolve(removeUsers), removeName)) {
        std::cerr << "kova-central: no user " << removeName << " in " << removeUsers << "\n";
        return 2;
      }
      std::cout << "kova-central: user " << removeName << " removed from " << removeUsers << "\n";
      return 0;
    }
    const auto colon = listen.rfind(':');
    if (listen.empty() || colon == std::string::npos || store.empty() || users.empty()) {
      std::cerr << "kova-central: --listen HOST:PORT, --store and --users are needed (kova-central --help)\n";
      return 2;
    }
    kova::central::ServerOptions o;
    o.host = listen.substr(0, colon);
    o.port = std::stoi(listen.substr(colon + 1));
    o.store = cwd.resolve(store);
    o.usersFile = cwd.resolve(users);
    // Resolved only when given, since bind() takes two empty paths as the request for a
    // self-signed pair.
    if (!cert.empty()) o.certFile = cwd.resolve(cert);
    if (!key.empty()) o.keyFile = cwd.resolve(key);
    o.threads = threads;
    o.logToStderr = true;
    kova::central::CentralServer server(o);
    // Must come before the lines below: with port 0 the real port is known only after binding, and
    // so is the certificate path.
    server.bind();
    std::cout << "kova-central: listening on " << o.host << ":" << server.port() << ", certificate "
              << server.certificateFile() << std::endl;
    if (!readyFile.empty())
      kova::platform::voucher::writeFileAtomic(cwd.resolve(readyFile), std::to_string(server.port()) + "\n", false);
    std::atomic<bool> done{false};
    std::thread watcher;
    if (!stopFile.empty()) {
      const std::string stop = cwd.resolve(stopFile);
      // The thread holds references to server and done, so it has to be joined before they go out
      // of scope; the path is its own copy.
      watcher = std::thread([&server, &done, stop] {
        // Asked again until serve() returns: a stop before it listens would be lost.
        while (!done) {
          if (kova::platform::fileExists(stop)) server.stop();
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
      });
    }
    server.serve();
    // Set before the join, or the watcher would loop forever. It may take about 100 ms more to
    // wake and see it.
    done = true;
    if (watcher.joinable()) watcher.join();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "kova-central: " << e.what() << "\n";
    return 2;
  }
}

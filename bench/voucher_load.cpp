// Voucher service load: U units (200 by default) each send V vouchers (5)
// one after the other, all units at once, to one kova-central on loopback.
// Each voucher is what the send does: a new client, login, register the
// transaction file, fetch its response, logout. Afterwards every voucher
// must have exactly one response naming it, and the server's store must
// hold every file. Prints the throughput and the 99th-percentile time of a
// voucher. Accounts use 1000 PBKDF2 iterations here (the server's default is
// 600000), so the figure measures the exchange, not the password hash.
// The server runs 64 request threads. Arguments: [units] [vouchers per unit].
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "apps/kova-central/server/central_server.h"
#include "apps/kova-central/server/users.h"
#include "goal.h"
#include "platform/file.h"
#include "platform/web/voucher_client.h"
#include "platform/xml.h"

using Clock = std::chrono::steady_clock;

namespace {

// Left-pads with zeros: code(7, 6) gives "000007". A number already wider than the field is
// returned whole; the max with 0 keeps the pad length from going negative and turning into a huge
// size_t.
std::string code(int n, int width) {
  std::string s = std::to_string(n);
  return std::string(static_cast<std::size_t>(std::max(0, width - static_cast<int>(s.size()))), '0') + s;
}

std::string transactionFile(const std::string& unit, const std::string& voucher, const std::string& name) {
  // Drops the five-character prefix and the four of ".XML" (5 + 4 = 9) from the name and puts
  // KVGTO in front, so the rows name their file without an extension.
  const std::string t = "KVGTO" + name.substr(5, name.size() - 9);
  std::string x = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\" ?>\n<ZEBDataSet>\n";
  x += "   <control_xml tabla=\"c_expediente\" version=\"2.00\" ano_eje=\"2007\" sec_ejec=\"" + unit + "\" />\n";
  x += "   <c_expediente ano_eje=\"2007\" sec_ejec=\"" + unit + "\" expediente=\"" + voucher +
       "\" estado_envio=\"T\" archivo=\"" + t + "\" />\n";
  // Three sequences, with amounts 100.00, 200.00 and 300.00; the check on the response in main
  // expects the same three rows back.
  for (int s = 1; s <= 3; ++s)
    x += "   <c_expediente_secuencia ano_eje=\"2007\" sec_ejec=\"" + unit + "\" expediente=\"" + voucher +
         "\" ciclo=\"G\" fase=\"C\" secuencia=\"" + code(s, 4) + "\" correlativo=\"0001\" monto=\"" +
         std::to_string(100 * s) + ".00\" fecha_doc=\"20/06/2007\" estado_envio=\"T\" archivo=\"" + t + "\" />\n";
  x += "</ZEBDataSet>\n";
  return x;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi yields 0 for text that is not a number, so both "abc" and "0" end up as 1.
  const int units = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const int vouchers = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::filesystem::path dir = kova::platform::makeTempDir("kova-voucher-load");
  const std::string users = (dir / "users.txt").string();
  // The password must equal what the unit's thread later writes to its unit.secret, and the
  // accounts file is complete before the server starts.
  for (int u = 1; u <= units; ++u) kova::central::addUser(users, "u" + code(u, 6), code(u, 6), "clave-" + code(u, 6), 1000);
  kova::central::ServerOptions o;
  o.store = (dir / "store").string();
  o.usersFile = users;
  o.threads = 64;
  kova::central::CentralServer server(o);
  server.start();

  // One slot per unit, allocated before any thread starts and never resized, so each thread
  // appends to its own vector without a lock.
  std::vector<std::vector<double>> times(static_cast<std::size_t>(units));
  std::atomic<int> failures{0}, wrong{0};
  std::mutex errorsMutex;
  std::string firstError;
  std::vector<std::thread> threads;
  const auto t0 = Clock::now();
  for (int u = 1; u <= units; ++u) {
    // u is copied because the loop goes on changing it; the rest is taken by reference and
    // outlives the threads, which are joined below.
    threads.emplace_back([&, u] {
      const std::string unit = code(u, 6);
      const std::filesystem::path home = dir / ("unit" + unit);
      std::filesystem::create_directories(home / "respuestas");
      // The temporary stream is closed at the end of the statement, so the file is fully written
      // before the client reads its configuration. The same holds for web.cfg and the transaction
      // file.
      std::ofstream(home / "unit.secret") << "clave-" << unit << "\n";
      // The port and certificate path are asked of the running server, which is why start comes
      // before the threads.
      std::ofstream(home / "web.cfg") << "server = https://127.0.0.1:" << server.port() << "\nuser = u" << unit
                                      << "\nunit = " << unit << "\nsecret_file = unit.secret\nca_file = "
                                      << server.certificateFile() << "\ndownload_folder = respuestas\n"
                                      << "connect_timeout_ms = 10000\ntimeout_ms = 30000\nretries = 2\n";
      for (int v = 1; v <= vouchers; ++v) {
        const std::string voucher = code(v, 10);
        const std::string name = "FTTNS" + unit + "0120070620" + code(v, 6) + "V0500000000001.XML";
        const std::string path = (home / name).string();
        std::ofstream(path) << transactionFile(unit, voucher, name);
        const auto a = Clock::now();
        auto client = kova::platform::makeHttpsVoucherClient();
        client->setConfigPath((home / "web.cfg").string());
        std::string response;
        // The first step that returns non-zero stops the chain and leaves response empty, which is
        // counted below as a failure. The key is year, unit, voucher, then G, C, 0003 and 0001:
        // the last of the three sequences in the file.
        if (client->initialise() == 0 && client->login() == 0 && client->registerFile(path) == 0)
          response = client->requestResponse("2007" + unit + voucher + "GC00030001");
        // Runs after a failed step too, and falls inside the measured time.
        client->logout();
        // Recorded before the outcome is examined, so failed vouchers also weigh in the median and
        // the percentile.
        times[static_cast<std::size_t>(u - 1)].push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
        if (response.empty()) {
          ++failures;
          // The lock covers only firstError; the counters are atomic.
          std::lock_guard lock(errorsMutex);
          if (firstError.empty()) firstError = client->lastError();
          continue;
        }
        kova::platform::XmlDocument doc;
        // The order matters: the size test on c_expediente must pass before element 0 is read.
        const bool ok = doc.load(response).ok() && doc.rootChildren("c_expediente_secuencia").size() == 3 &&
                        doc.rootChildren("c_expediente").size() == 1 &&
                        doc.rootChildren("c_expediente")[0].child("expediente").text() == voucher &&
                        doc.rootChildren("c_expediente")[0].child("estado_envio").text() == "A";
        if (!ok) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  // Covers starting the threads, writing each unit's files and checking the responses as well as
  // the exchanges, so the throughput is somewhat below what the voucher times alone suggest.
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  server.stop();

  // What the store holds: one file and three responses (one per key) per voucher.
  long lost = 0, extraResponses = 0;
  for (int u = 1; u <= units; ++u) {
    const std::filesystem::path unitStore = dir / "store" / "units" / code(u, 6);
    // A directory that was never created counts as 0 entries instead of throwing, so a unit that
    // stored nothing shows up as a shortfall.
    auto count = [](const std::filesystem::path& p) {
      return std::filesystem::exists(p) ? std::distance(std::filesystem::directory_iterator(p), {}) : 0;
    };
    // Clamped per unit so that a surplus in one cannot hide a shortfall in another: with 5
    // vouchers, 4 files add 1 and 6 files add nothing.
    lost += std::max<long>(0, vouchers - count(unitStore / "files"));
    const long responses = count(unitStore / "responses");
    // Missing and surplus responses both count: with 5 vouchers 15 are expected, and 14 or 16 each
    // add 1.
    if (responses != 3L * vouchers) extraResponses += std::labs(responses - 3L * vouchers);
    // Responses the client should have saved in its own download folder; a shortfall here joins
    // the same total as files missing from the store.
    const long saved = count(dir / ("unit" + code(u, 6)) / "respuestas");
    lost += std::max<long>(0, vouchers - saved);
  }
  std::vector<double> all;
  for (const auto& t : times) all.insert(all.end(), t.begin(), t.end());
  std::sort(all.begin(), all.end());
  // With 1000 sorted times this is index 990; the min keeps the index within the vector.
  const double p99 = all.empty() ? 0 : all[std::min(all.size() - 1, static_cast<std::size_t>(0.99 * static_cast<double>(all.size())))];
  const double median = all.empty() ? 0 : all[all.size() / 2];
  const int total = units * vouchers;
  std::printf("voucher load: %d units x %d vouchers = %d, in %.2f s: %.1f vouchers/s; median %.0f ms, p99 %.0f ms\n",
              units, vouchers, total, wall, total / wall, median, p99);
  std::printf("failed %d, wrong responses %d, files lost %ld, responses off %ld%s%s\n", failures.load(), wrong.load(),
              lost, extraResponses, firstError.empty() ? "" : "; first error: ", firstError.c_str());
  kova::bench::goalLine("voucher exchange, 99th percentile", p99, "ms", 2000);
  kova::bench::goalLine("vouchers without exactly one response", failures + wrong + extraResponses, "vouchers", 0);
  kova::bench::goalLine("transaction files lost", static_cast<double>(lost), "files", 0);
  // With an error code, a failed clean-up does not throw and cannot change the exit status.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  // Only the counts decide the exit status; a run that misses the time goal still returns 0.
  return failures + wrong + lost + extraResponses == 0 ? 0 : 1;
}

// Self-update verification and download figures.
//
//   verify_bench [MEGABYTES=200] [DOWNLOAD_MEGABYTES=1000]  (0 leaves that part out)
//
// 1. Verification of a release of MEGABYTES: the digest of the archive (as
//    DownloadFile computes it while the archive arrives), then the manifest
//    check of the unpacked copy (every file hashed). The goal is judged on
//    "verification (digest, then check)": the sum of those two times. The
//    disk write belongs to the download and is printed on its own line, as is
//    what a person waits for once the last byte is in (the digest's tail, as
//    it runs beside the download, then the manifest check).
// 2. A download of DOWNLOAD_MEGABYTES from a loopback HTTPS server (the
//    integration tests' server.py) through the app's libsoup client, three
//    times, each between two runs of curl from the same server, and the
//    resident-size growth while it runs. Needs python3, openssl and curl.
#include <gio/gio.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/executor.h"
#include "linux/glib_loop.h"
#include "linux/soup_http_client.h"
#include "update/background_sha256.h"
#include "update/download_file.h"
#include "update/manifest.h"
#include "update/sha256.h"
#include "update/signing.h"

namespace fs = std::filesystem;
using namespace vesk;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Processor time (user and system) of this process or of its waited-for children.
double cpu_seconds(int who) {
  rusage u{};
  ::getrusage(who, &u);
  auto s = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

long rss_kb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// Bytes that do not compress, quickly.
std::string noise(std::size_t size, std::uint64_t seed) {
  std::string out(size, '\0');
  std::uint64_t x = seed | 1;
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(out.data() + i, &x, 8);
  }
  return out;
}

void verification(const fs::path& dir, std::size_t megabytes) {
  const fs::path bundle = dir / "Vesk";
  const std::size_t files = 20, per_file = megabytes * (1 << 20) / files;
  for (std::size_t i = 0; i < files; ++i) {
    fs::create_directories(bundle / "share/vesk/web");
    std::ofstream(bundle / "share/vesk/web" / ("part" + std::to_string(i)), std::ios::binary) << noise(per_file, i + 1);
  }
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  const std::string public_key(reinterpret_cast<char*>(pk), sizeof pk);
  (void)update::sign_bundle(bundle, std::string_view(reinterpret_cast<char*>(sk), sizeof sk));
  const double total = static_cast<double>(files * per_file);

  // An archive of about the same size, in the blocks the download client hands over.
  const std::string chunk = noise(256 * 1024, 99);
  const std::size_t chunks = files * per_file / chunk.size();
  std::string expected;
  {
    update::Sha256 h;
    for (std::size_t i = 0; i < chunks; ++i) h.add(chunk);
    expected = h.finish_hex();
  }

  // The download's own path, as the updater runs it: each block written to
  // disk and hashed (on DownloadFile's hashing thread). The disk write is the
  // download's cost, not verification's; `tail` is what is still left to hash
  // once the last byte is in.
  auto start = Clock::now();
  auto file = update::DownloadFile::create(dir / "update.tar.zst", chunks * chunk.size());
  for (std::size_t i = 0; i < chunks; ++i) file->append(chunk);
  const auto last_byte = Clock::now();
  const bool ok = file->complete(expected);
  const double written = seconds_since(start);
  const double tail = seconds_since(last_byte);

  // The digest of the archive alone, through the same hashing path (the copy
  // into a block, the hand-over to the thread), without the disk.
  start = Clock::now();
  std::string digest;
  {
    update::BackgroundSha256 h;
    for (std::size_t i = 0; i < chunks; ++i) h.add(chunk);
    digest = h.finish_hex();
  }
  const double hashed = seconds_since(start);

  // The manifest check of the unpacked copy, from the page cache.
  start = Clock::now();
  auto manifest = update::signed_manifest(bundle, public_key);
  const bool matches = manifest && update::tree_matches(bundle, *manifest);
  const double checked = seconds_since(start);

  // The bare digest on this thread, for comparison.
  start = Clock::now();
  {
    update::Sha256 h;
    for (std::size_t i = 0; i < chunks; ++i) h.add(chunk);
    (void)h.finish();
  }
  const double bare = seconds_since(start);

  std::printf("verification of %zu MB (%s, %s)\n", megabytes, ok && digest == expected ? "digest ok" : "DIGEST WRONG",
              matches ? "manifest ok" : "MANIFEST WRONG");
  std::printf("  digest of the archive:               %.2f GB/s\n", total / hashed / 1e9);
  std::printf("  manifest check of the copy:          %.2f GB/s\n", total / checked / 1e9);
  std::printf("  verification (digest, then check):   %.2f GB/s  <- the goal\n", total / (hashed + checked) / 1e9);
  std::printf("  waited once the last byte is in:     %.0f ms (the digest's tail %.1f ms, then the check)\n",
              1e3 * (tail + checked), 1e3 * tail);
  std::printf("  the download's path (write + digest): %.2f GB/s (the download's cost, not verification)\n",
              total / written / 1e9);
  std::printf("  bare SHA-256 (OpenSSL), one thread:  %.2f GB/s\n", total / bare / 1e9);
}

int run(const std::string& command) { return std::system(command.c_str()); }

void download(const fs::path& dir, std::size_t megabytes) {
  const std::string d = dir.string();
  std::ofstream(dir / "ext.cnf") << "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n";
  if (run("cd '" + d +
          "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 1 -subj "
          "'/CN=bench' 2>/dev/null && openssl req -newkey rsa:2048 -nodes -keyout s.key -out s.csr -subj "
          "'/CN=localhost' 2>/dev/null && openssl x509 -req -in s.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out "
          "s.crt -days 1 -extfile ext.cnf 2>/dev/null") != 0) {
    std::printf("download: cannot make certificates\n");
    return;
  }
  fs::create_directories(dir / "www");
  const std::uint64_t size = static_cast<std::uint64_t>(megabytes) << 20;
  {
    std::ofstream f(dir / "www/release", std::ios::binary);
    const std::string block = noise(1 << 20, 7);
    for (std::size_t i = 0; i < megabytes; ++i) f << block;
  }
  int out[2];
  if (::pipe(out) != 0) return;
  pid_t server = ::fork();
  if (server == 0) {
    ::dup2(out[1], 1);
    const std::string script = std::string(VESK_SOURCE_DIR) + "/tests/integration/update/server.py";
    ::execlp("python3", "python3", script.c_str(), (d + "/www").c_str(), (d + "/s.crt").c_str(), (d + "/s.key").c_str(),
             nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  std::string port;
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') port.push_back(c);
  ::close(out[0]);
  const std::string url = "https://localhost:" + port + "/release";

  auto start = Clock::now();
  run("curl -s --cacert '" + d + "/ca.crt' -o /dev/null '" + url + "'");
  const double curl_null_seconds = seconds_since(start);
  // Like the app, to a file on disk: wall and processor seconds.
  auto curl_to_file = [&] {
    const auto began = Clock::now();
    const double cpu_before = cpu_seconds(RUSAGE_CHILDREN);
    run("curl -s --cacert '" + d + "/ca.crt' -o '" + d + "/curl.out' '" + url + "'");
    const std::pair<double, double> took{seconds_since(began), cpu_seconds(RUSAGE_CHILDREN) - cpu_before};
    fs::remove(dir / "curl.out");
    return took;
  };

  linux_ui::GlibLoop loop;
  GTlsDatabase* trust = g_tls_file_database_new((d + "/ca.crt").c_str(), nullptr);
  linux_ui::SoupHttpClient http(trust);
  g_object_unref(trust);

  // The app's client into `sink`; wall and processor seconds, chunk count and
  // the resident-size growth.
  struct Run {
    double seconds = 0, cpu = 0, receiving_cpu = 0;
    std::uint64_t bytes = 0, chunks = 0;
    long rss_growth_kb = 0;
  };
  auto app_download = [&](const std::function<bool(std::string_view)>& sink) {
    Run r;
    const long rss_before = rss_kb();
    long rss_peak = rss_before;
    bool done = false;
    const auto began = Clock::now();
    const double cpu_before = cpu_seconds(RUSAGE_SELF), receiving_before = cpu_seconds(RUSAGE_THREAD);
    auto transfer = http.download(url, [](const std::string&) { return false; },
                                  {.on_status = [](int status) { return status == 200; },
                                   .on_data =
                                       [&](std::string_view chunk) {
                                         r.bytes += chunk.size();
                                         ++r.chunks;
                                         if ((r.bytes & ((64u << 20) - 1)) < chunk.size())
                                           rss_peak = std::max(rss_peak, rss_kb());
                                         return sink(chunk);
                                       },
                                   .on_end = [&](Result<void>) { done = true; }});
    while (!done) g_main_context_iteration(nullptr, TRUE);
    r.seconds = seconds_since(began);
    r.cpu = cpu_seconds(RUSAGE_SELF) - cpu_before;
    r.receiving_cpu = cpu_seconds(RUSAGE_THREAD) - receiving_before;
    r.rss_growth_kb = std::max(rss_peak, rss_kb()) - rss_before;
    return r;
  };

  // The app's client as the updater runs it (each chunk into a DownloadFile),
  // between runs of curl, a few rounds: the machine is shared, and each round
  // compares the app with the curl runs just before and after it.
  constexpr int kRounds = 3;
  const double mb = static_cast<double>(size) / 1e6;
  std::vector<std::pair<double, double>> curls{curl_to_file()};
  std::vector<Run> apps;
  bool complete = true;
  for (int i = 0; i < kRounds; ++i) {
    auto file = update::DownloadFile::create(dir / "download", size);
    apps.push_back(app_download([&](std::string_view chunk) { return file->append(chunk); }));
    complete = complete && apps.back().bytes == size && file->received() == size;
    fs::remove(dir / "download");
    curls.push_back(curl_to_file());
  }
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);

  auto median = [](std::vector<double> v) {
    std::ranges::sort(v);
    return v[v.size() / 2];
  };
  std::vector<double> of_mean, of_faster, app_rate, app_cpu, receiving_cpu, curl_cpu;
  long rss_growth_kb = 0;
  std::printf("download of %zu MiB over loopback HTTPS (%s)\n", megabytes, complete ? "complete" : "INCOMPLETE");
  std::printf("  curl to /dev/null: %.0f MB/s\n", mb / curl_null_seconds);
  for (int i = 0; i < kRounds; ++i) {
    const double before = curls[i].first, after = curls[i + 1].first, app = apps[i].seconds;
    of_mean.push_back(100 * (before + after) / 2 / app);
    of_faster.push_back(100 * std::min(before, after) / app);
    app_rate.push_back(mb / app);
    app_cpu.push_back(apps[i].cpu / (mb / 1000));
    receiving_cpu.push_back(apps[i].receiving_cpu / (mb / 1000));
    curl_cpu.push_back(curls[i].second / (mb / 1000));
    rss_growth_kb = std::max(rss_growth_kb, apps[i].rss_growth_kb);
    std::printf(
        "  round %d: curl %.0f MB/s, the app %.0f MB/s, curl %.0f MB/s: %.0f%% of curl's mean, %.0f%% of the faster\n",
        i + 1, mb / before, mb / app, mb / after, of_mean.back(), of_faster.back());
  }
  std::printf(
      "  the app's client:  %.0f MB/s, %.0f%% of curl's mean, %.0f%% of the faster curl (medians of %d rounds; digest "
      "and disk write included)\n",
      median(app_rate), median(of_mean), median(of_faster), kRounds);
  std::printf(
      "  processor per GB:  the app %.2f s (its receiving thread %.2f s), curl %.2f s (medians; the server's "
      "not counted); %llu chunks\n",
      median(app_cpu), median(receiving_cpu), median(curl_cpu), static_cast<unsigned long long>(apps[0].chunks));
  std::printf("  resident size growth during the app's downloads: at most %.1f MB\n", rss_growth_kb / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  const std::size_t download_megabytes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1000;
  char tmpl[] = "/tmp/vesk-verify-bench-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  if (megabytes > 0) {
    verification(dir / "verify", megabytes);
    fs::remove_all(dir / "verify");
  }
  if (download_megabytes > 0) download(dir, download_megabytes);
  fs::remove_all(dir);
  return 0;
}

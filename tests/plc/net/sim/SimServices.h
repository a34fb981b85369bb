#pragma once
// The simulated controller's layer-7 services: session, login, applications, settings,
// symbols and variable lists through the service-level controller double (its decoder, its
// models and its replies), and the file and directory services of
// group 8 over a folder of the PC, with switches for the faults a real controller shows.
// Replies of group 8 are built with the simulator's own tag writer. Called on the
// controller's thread; the switches may be changed from any thread.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "ControllerDouble.h"
#include "SimChannelServer.h"

namespace plcsim {

struct Faults {
  // Which requests the switches below touch: a group and a service, -1 for any.
  int group = -1, service = -1;
  bool noReply = false;
  std::uint32_t lateMs = 0;         // the reply leaves this late
  bool wrongGroup = false, wrongService = false;
  std::uint16_t result = 0;         // non-zero: group-8 services answer this result
  int loginResult = -1;             // >= 0: the login is answered with it whatever was sent
  bool endlessPieces = false;       // uploads: empty pieces, never the last one
  bool endlessContinuation = false; // listings: "more follows" with a continuation, for ever
  // Set: `result` applies only once a file of this name has been renamed to another
  // name, or another to this name (the controller itself arms the switch, at that
  // exact step).
  std::string armedByRenameOf, armedByRenameTo;
};

class Services {
 public:
  // `root` holds what the controller's file names reach ("./fenlow/configs/x" is root/fenlow/configs/x).
  explicit Services(std::filesystem::path root);
  ServiceAnswer answer(const Bytes& request, std::uint32_t granted);

  void set_faults(const Faults& f);
  // Changes the controller behind groups 1, 2, 6 and 9 (applications, settings, symbols,
  // variable lists and their values) under the lock its requests are answered under.
  void script(const std::function<void(plcdouble::ControllerDouble&)>& change);
  Faults faults();
  // The login's user and password (default "admin" / "secret") and the session it opens.
  void set_credentials(const std::string& user, const std::string& password);
  std::uint32_t session();
  const std::filesystem::path& root() const { return root_; }

  std::atomic<int> requests{0}, logins{0}, transfers{0}, pieces{0};

 private:
  struct Transfer {
    std::filesystem::path path;
    bool download = false;  // to the controller
    std::uint32_t size = 0;
    Bytes data;
    std::size_t sent = 0;
  };
  bool matches(const Faults& f, std::uint16_t group, std::uint16_t service) const;
  std::optional<std::filesystem::path> local(const std::string& name) const;
  std::optional<Bytes> files(const plcdouble::Request& r, std::uint32_t granted, const Faults& f);
  TagWriter begin_download(const plcdouble::Request& r, std::uint16_t forced);
  TagWriter download_data(const plcdouble::Request& r, std::uint16_t forced);
  TagWriter begin_upload(const plcdouble::Request& r, std::uint16_t forced);
  TagWriter upload_data(const plcdouble::Request& r, std::uint32_t granted, const Faults& f);
  TagWriter end_transfer(const plcdouble::Request& r, bool keep, std::uint16_t forced);
  TagWriter list(const plcdouble::Request& r, std::uint32_t granted, const Faults& f);
  TagWriter single(const plcdouble::Request& r, std::uint16_t forced);

  std::filesystem::path root_;
  std::mutex mutex_;
  Faults faults_;
  bool armed_ = false;
  plcdouble::ControllerDouble session_;
  std::map<std::uint32_t, Transfer> transfers_;
  std::uint32_t nextHandle_ = 0x100;
  std::filesystem::path listed_;  // the directory a continuation goes on with
};

}  // namespace plcsim

#pragma once
// A controller at the level of layer-7 services, in process: it takes the framed requests a
// V3 channel sends, decodes them with its own small reader, and answers from a scripted
// model (identification, login with the password scrambling undone and checked, logout,
// project identity), with knobs for faults. It shares no code with the product's codec, so
// a fault on one side cannot hide one on the other.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace plcdouble {

using Bytes = std::vector<std::uint8_t>;

// One decoded tag; `offset` is where its content starts in the tag stream.
struct Tag {
  std::uint32_t id = 0;
  std::size_t offset = 0;
  std::size_t headerSize = 0;
  Bytes data;
  std::vector<Tag> children;
  bool container() const { return (id & 0x80) != 0; }
  const Tag* find(std::uint32_t wanted) const;
};

struct Request {
  std::uint16_t protocol = 0, headerSize = 0, group = 0, service = 0, additional = 0, reserved = 0;
  std::uint32_t session = 0, contentSize = 0;
  std::vector<Tag> tags;
  bool ok = false;  // the frame and its tags decoded
  const Tag* find(std::uint32_t wanted) const;
};

// Decodes one request frame; the byte order of its numbers is the controller's.
Request Decode(const Bytes& frame, bool bigEndian);
// Undoes the login scrambling (method 1) of a block with the challenge's low byte.
std::string Unscramble(const Bytes& block, std::uint32_t challenge);

// Builds reply tags with minimal headers (the reader must take any placement).
class ReplyBuilder {
 public:
  explicit ReplyBuilder(bool bigEndian) : big_(bigEndian) {}
  ReplyBuilder& u16(std::uint32_t id, std::uint16_t v);
  ReplyBuilder& u32(std::uint32_t id, std::uint32_t v);
  ReplyBuilder& raw(std::uint32_t id, const Bytes& content);
  ReplyBuilder& container(std::uint32_t id, const ReplyBuilder& inner);
  Bytes put16(std::uint16_t v) const;
  Bytes put32(std::uint32_t v) const;
  const Bytes& bytes() const { return out_; }
  Bytes frame(std::uint16_t group, std::uint16_t service, std::uint32_t session) const;

 private:
  bool big_;
  Bytes out_;
};

struct Identity {
  std::uint32_t targetType = 0x1006, targetId = 0x10AB0001, version = 0x03050C14;
  std::u16string deviceName = u"Gateway Device", vendorName = u"Tavrico", nodeName = u"gw-node";
  std::uint32_t rtsCoreVersion = 0x03050C14, flags = 0x11;
  std::uint16_t maxChannels = 4;
  std::string serial = "SN-0042";
  std::vector<std::pair<std::uint32_t, std::uint32_t>> addresses{{0x7F000001, 0xFF000000}};
};

struct ControllerModel {
  bool bigEndian = false;
  Identity identity;
  std::string user = "admin", password = "secret";
  std::uint32_t session = 0x5A5A0001;
  std::uint16_t logoutResult = 0;
  bool sendProjectId = true;
  std::uint32_t projectId = 0xFFFFFFFF;
  std::int16_t projectResult = 0;
};

// The controller's files and folders for the group-8 services.
struct FileStore {
  std::map<std::string, Bytes> files;        // whole files by name
  std::map<std::string, std::vector<std::pair<std::string, bool>>> folders;  // name, is a folder
  std::size_t uploadPiece = 1000;            // bytes per upload reply
  std::size_t listingPage = 0;               // entries per listing reply; 0: all at once
  std::uint32_t nextHandle = 0x100;
  std::uint16_t beginResult = 0, pieceResult = 0, endResult = 0, singleResult = 0;
  bool noHandle = false;                     // begin answered 0 with handle 0
  bool endlessEmptyPieces = false;           // upload pieces of 0 bytes, never the last one
  bool endlessContinuation = false;          // every listing says "more" with nothing in it
  bool lastPieceEarly = false;               // the first upload piece is marked last
  bool oversizePiece = false;                // one piece more than announced
};

// The controller's applications, settings and node name for groups 1, 2 and 6.
struct Application {
  std::string name;
  std::uint32_t state = 1;  // the controller's state: 1 running, 2 stopped, 3 halted
  bool boot = false;
  std::map<std::uint32_t, std::string> info;  // application information texts by tag
  std::uint32_t infoNumber = 0;
};

struct AppStore {
  std::vector<Application> apps;
  std::map<std::uint32_t, std::string> project;  // project information texts by tag
  std::uint16_t listResult = 0, loginResult = 0, loginError = 0, stateResult = 0, controlResult = 0,
                resetResult = 0, bootResult = 0, retainResult = 0, echoResult = 0, renameResult = 0,
                removeResult = 0, setResult = 0, infoError = 0;
  std::string retainFileUsed;         // the file name a retain reply names; empty: the one asked for
  std::uint32_t echoExtra = 0;        // bytes more in the echo reply than asked for
  bool echoShort = false;             // the echo reply carries 8 bytes fewer than asked for
  bool resetKeepsApplication = false; // reset 2 answered but the application stays
  std::vector<std::pair<int, int>> unsupported;  // group, service answered with error 770
  std::u16string nodeName;
  std::map<std::string, std::string> settings;   // "SysTarget" keys
  std::map<std::uint32_t, std::string> sessions; // open app sessions
  std::uint32_t nextSession = 0x7000;
  int appLogins = 0, appLogouts = 0;
  Application* find(const std::string& name);
};

// The controller's symbols and types for group 9.
struct SymbolVar {
  std::string name;
  std::uint32_t typeClass = 8, access = 3, size = 4, iface = 1, node = 0;
  std::uint32_t addressBase = 0, flags = 0, offset = 0;  // offset: inside a structure
  bool typeTags = true;  // interface and type node in the tag
  bool brokenLength = false;  // the name length claims more than the tag holds
};

struct SymbolType {
  std::uint32_t typeClass = 8, size = 4, size2 = 4, elementNode = 0;
  std::uint16_t dims = 0;
  std::int32_t bounds[6] = {};
  std::vector<SymbolVar> elements;
  std::int64_t announced = -1;  // element count sent; -1: as many as there are
};

struct SymbolModel {
  std::vector<std::pair<std::string, std::uint32_t>> roots;  // name, interface
  std::map<std::string, std::pair<std::vector<std::string>, std::vector<SymbolVar>>> nodes;  // child nodes, variables
  std::map<std::pair<std::uint32_t, std::uint32_t>, SymbolType> types;  // by interface and node
  std::map<std::string, std::string> addresses;
  std::size_t browsePage = 0, typePage = 0;  // children or elements per reply; 0: all
  bool endlessMore = false;          // every browse reply says more children follow, with none
  bool endlessTypeContinuation = false;
  std::uint16_t rootResult = 0;
  std::uint32_t nodeListValue = 0;   // sent with the root nodes when not 0
  std::int16_t typeResult = 0;
  int typeRequests = 0;
};

// The controller's variables and variable lists for group 9.
struct PlcVariable {
  std::uint32_t typeClass = 8;
  Bytes value;
  std::uint16_t refuse = 0;           // answered with this code instead of the variable
  std::int64_t announcedSize = -1;    // size told at the definition; -1: the value's
};

struct VarLists {
  std::map<std::string, PlcVariable> vars;
  bool extensible = true;             // list flags carry 0x10
  std::uint32_t extraFlags = 0;       // more flags in the definition reply (0x200: consistency)
  std::size_t answerPage = 0;         // variables answered per definition reply; 0: all
  std::size_t readPage = 0;           // values per read reply; 0: all
  std::size_t splitAbove = 0, splitPiece = 0;  // longer values go in pieces of this size
  bool endlessMore = false;           // definition and read replies say "more" and carry nothing
  bool extraAnswers = false;          // the definition answers one variable more than asked
  std::uint16_t readResult = 0, writeResult = 0, removeResult = 0;
  std::uint32_t quality = 0;
  std::uint32_t takeLess = 0;         // bytes of a written chunk the controller does not take,
  int takeLessTimes = 0;              // in this many chunks
  struct List {
    std::vector<std::pair<std::uint32_t, std::string>> vars;  // handle, name
    std::vector<Bytes> lastRead;
    std::uint32_t flags = 0;
  };
  std::map<std::uint32_t, List> lists;
  std::uint32_t nextList = 1, nextHandle = 100;
  int deletes = 0;
  // Writes by name: the address information handed out for a name when the request asks for
  // it (flag 0x1000), and the names such information stands for.
  std::map<std::string, Bytes> addressInfo;
  std::map<Bytes, std::string> addressNames;
  bool withholdAnswers = false;       // writes by name are answered without a result per name
  std::size_t addressInfoPad = 0;     // bytes more in the address information handed out
  // Definitions by address: interface, address base and offset of each variable.
  std::map<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>, std::string> byAddress;
};

struct Faults {
  bool noReply = false;
  bool wrongGroup = false;
  bool wrongService = false;
  int loginResult = -1;      // >= 0: answered whatever the credentials
  bool omitLoginResult = false;
  bool omitSession = false;
  bool loginTagsLoose = false;  // result and session outside their container
  std::function<void(Bytes&)> mangle;  // changes a finished reply frame
};

class ControllerDouble {
 public:
  ControllerModel model;
  Faults faults;
  FileStore store;
  AppStore apps;
  SymbolModel symbols;
  VarLists varlists;
  // Transfers the double has seen: committed (8/8) and aborted (8/9).
  int commits = 0, aborts = 0;

  // Answers one request frame; false means no reply (the channel's exchange fails).
  bool Handle(const Bytes& request, Bytes& reply);

  // What arrived, in order, and what the last login carried.
  std::vector<Bytes> frames;
  std::vector<Request> requests;
  std::uint32_t lastChallenge = 0;
  Bytes lastScrambled;
  std::string lastUser, lastPassword;
  int logins = 0, logouts = 0;

 private:
  Bytes Identification(const Request& r) const;
  Bytes Login(const Request& r);
  Bytes Logout(const Request& r);
  Bytes ProjectIds(const Request& r) const;
  Bytes FileService(const Request& r);
  Bytes AppService(const Request& r);     // group 2
  Bytes DeviceService(const Request& r);  // group 1: echo and node name
  Bytes SettingService(const Request& r); // group 6
  Bytes RootNodes() const;                // appended to 9/7
  Bytes SymbolService(const Request& r);  // group 9: browse, types, addresses
  Bytes VarListService(const Request& r); // group 9: define, read, write, remove, delete
  Bytes WriteByName(const Request& r);    // 9/4 without a list
  struct Transfer {
    std::string name;
    Bytes data;
    std::size_t position = 0;
    bool upload = false;
  };
  std::map<std::uint32_t, Transfer> transfers_;
  std::size_t listingPosition_ = 0;
  std::string listingFolder_;
};

}  // namespace plcdouble

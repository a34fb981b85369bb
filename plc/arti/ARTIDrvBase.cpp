/*
 * Implements the queues and the comm thread shared by all drivers. SendData appends a request with
 * a fresh id and sets the request event. CommLoop then copies the front request and passes it to
 * the level's ProcessRequest, whose FinishRequest removes the request and queues a reply carrying
 * the same id. Synchronous callers wait on the reply event for that id; asynchronous replies wake
 * the channel through the signal function. Callers read replies per channel with GetReply and
 * related calls, and a reply stays queued until released. The destructor stops and joins the comm
 * thread before tearing down the queues.
 */
#include "plc/arti/ARTIDrvBase.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "plc/runtime/SysEvent/SysEvent.h"
#include "plc/runtime/SysSem/SysSem.h"
#include "plc/runtime/SysTime/SysTime.h"

namespace {
// One function for all drivers; it is atomic because the hook sets it while comm threads post.
std::atomic<PF_ARTI_SIGNAL> signal_channel{nullptr};

class Guard {
 public:
  explicit Guard(RTS_HANDLE sem) : sem_(sem) { SysSemEnter(sem_); }
  ~Guard() { SysSemLeave(sem_); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  RTS_HANDLE sem_;
};
}  // namespace

void ARTISetSignalChannel(PF_ARTI_SIGNAL signal) { signal_channel = signal; }

ARTIDrvBase::ARTIDrvBase(RTS_I32 type) : type_(type) {
  requestEvent_ = SysEventCreate(nullptr, nullptr);
  replyEvent_ = SysEventCreate(nullptr, nullptr);
  requestLock_ = SysSemCreate(nullptr);
  sendLock_ = SysSemCreate(nullptr);
  replyLock_ = SysSemCreate(nullptr);
  accessLock_ = SysSemCreate(nullptr);
}

// The thread is stopped first so that nothing posts or reads the queues while they are cleared and
// the handles deleted.
ARTIDrvBase::~ARTIDrvBase() {
  StopCommTask();
  ClearRequests();
  ClearReplies();
  for (RTS_HANDLE* h : {&requestEvent_, &replyEvent_}) {
    if (!rts_invalid(*h)) SysEventDelete(*h);
    *h = RTS_INVALID_HANDLE;
  }
  for (RTS_HANDLE* h : {&requestLock_, &sendLock_, &replyLock_, &accessLock_}) {
    if (!rts_invalid(*h)) SysSemDelete(*h);
    *h = RTS_INVALID_HANDLE;
  }
  logger_ = RTS_INVALID_HANDLE;
}

// commParam_ is set only while CommLoop runs, so outside it only the stop flag counts.
bool ARTIDrvBase::StopRequested() const {
  return __atomic_load_n(&stop_, __ATOMIC_ACQUIRE) != 0 ||
         (commParam_ != nullptr && SysTaskExitRequested(commParam_));
}

// Answers ARTI_ERR_CHANNEL without a comm task, ARTI_ERR_INVALID for a bad buffer, -201 on a full
// queue, and -203 when a synchronous request finds the queue busy. Otherwise it answers 0 once
// queued (asynchronous) or answered (synchronous), and -1 when a synchronous request goes
// unanswered. Flag bit 0 selects synchronous.
RTS_I32 ARTIDrvBase::SendData(RTS_I32 channel, const void* data, RTS_I32 size, RTS_UI32 flags, RTS_UI32 timeout) {
  if (channel < 0 || !has_comm_task()) return ARTI_ERR_CHANNEL;
  if (size < 0 || (data == nullptr && size > 0)) return ARTI_ERR_INVALID;
  bool sync = (flags & 1) != 0;
  // Held through the whole wait, so synchronous callers go one at a time; it is taken before the
  // request lock, as the lock order requires.
  if (sync) SysSemEnter(sendLock_);
  RTS_UI64 id;
  {
    Guard lock(requestLock_);
    RTS_I32 refused = 0;
    if (RTS_I32(requests_.size()) >= ARTI_QUEUE_MAX) refused = ARTI_ERR_REQUESTS_FULL;
    else if (sync && !requests_.empty()) refused = ARTI_ERR_SYNC_BUSY;
    if (refused) {
      if (sync) SysSemLeave(sendLock_);
      return refused;
    }
    ArtiRequest r;
    r.channel = channel;
    r.flags = flags;
    r.timeout = timeout;
    r.data.assign(static_cast<const RTS_UI8*>(data), static_cast<const RTS_UI8*>(data) + size);
    // Ids start at 1. Post treats id 0 as a reply tied to no request and never looks it up among
    // the abandoned ids.
    r.id = id = nextId_++;
    requests_.push_back(std::move(r));
    // The event is set only when the queue goes from empty to one; CommLoop sets it again while
    // requests remain.
    if (requests_.size() == 1) SysEventSet(requestEvent_);
  }
  if (!sync) return 0;
  // Wait on the runtime clock; only this request's own reply counts, so a late reply of an
  // earlier request never answers this one.
  bool answered = false;
  RTS_UI32 start = SysTimeGetMs();
  while (!__atomic_load_n(&stop_, __ATOMIC_ACQUIRE)) {
    if (ReplyOf(id)) {
      answered = true;
      break;
    }
    if (GetDriverError() != 0 || !has_comm_task()) break;
    // Unsigned subtraction keeps the elapsed time right when the millisecond counter wraps.
    RTS_UI32 elapsed = SysTimeGetMs() - start;
    if (elapsed >= timeout) break;
    // Waits at most 100 ms so the stop flag, the driver error and the task are checked again. For
    // example, timeout 250 with 180 ms elapsed waits 70 ms.
    SysEventWait(replyEvent_, std::min<RTS_UI32>(100, timeout - elapsed));
  }
  if (!answered) {
    // The reply may arrive between the last check and Abandon. Abandon then records nothing, and
    // the second ReplyOf sees the reply, so it is never both dropped and unclaimed.
    Abandon(id);
    answered = ReplyOf(id);
  }
  SysSemLeave(sendLock_);
  // Even for a synchronous request, the reply stays queued for GetReply.
  return answered ? 0 : -1;
}

bool ARTIDrvBase::ReplyOf(RTS_UI64 id) {
  Guard lock(replyLock_);
  return std::any_of(replies_.begin(), replies_.end(), [id](const ArtiReply& r) { return r.id == id; });
}

void ARTIDrvBase::Abandon(RTS_UI64 id) {
  Guard lock(replyLock_);
  if (std::none_of(replies_.begin(), replies_.end(), [id](const ArtiReply& r) { return r.id == id; }))
    abandoned_.push_back(id);
}

// The caller holds the reply lock. It answers the first reply of the channel, so each channel
// reads its replies in arrival order.
RTS_I32 ARTIDrvBase::FindReply(RTS_I32 channel) const {
  if (channel < 0) return ARTI_ERR_CHANNEL;
  for (RTS_SIZE i = 0; i < replies_.size(); ++i)
    if (replies_[i].channel == channel) return RTS_I32(i);
  return ARTI_ERR_EMPTY;
}

RTS_I32 ARTIDrvBase::FindRequest(RTS_I32 channel) {
  if (channel < 0) return ARTI_ERR_CHANNEL;
  Guard lock(requestLock_);
  for (RTS_SIZE i = 0; i < requests_.size(); ++i)
    if (requests_[i].channel == channel) return RTS_I32(i);
  return ARTI_ERR_EMPTY;
}

RTS_I32 ARTIDrvBase::RequestCount() {
  Guard lock(requestLock_);
  return RTS_I32(requests_.size());
}

RTS_I32 ARTIDrvBase::GetReplySize(RTS_I32 channel) {
  Guard lock(replyLock_);
  if (replies_.empty()) return ARTI_ERR_EMPTY;
  RTS_I32 i = FindReply(channel);
  return i < 0 ? i : RTS_I32(replies_[RTS_SIZE(i)].data.size());
}

RTS_I32 ARTIDrvBase::GetReplyKind(RTS_I32 channel) {
  Guard lock(replyLock_);
  if (replies_.empty()) return ARTI_ERR_EMPTY;
  RTS_I32 i = FindReply(channel);
  return i < 0 ? i : replies_[RTS_SIZE(i)].kind;
}

// Answers 0 on an empty queue and a negative lookup code cast to unsigned when the channel has no
// reply.
RTS_UI32 ARTIDrvBase::GetReplyFlags(RTS_I32 channel) {
  Guard lock(replyLock_);
  if (replies_.empty()) return 0;
  RTS_I32 i = FindReply(channel);
  return i < 0 ? RTS_UI32(i) : replies_[RTS_SIZE(i)].flags;
}

// Answers the reply's kind (2, 3 or 4) when one is queued, 1 while a request of the channel waits
// or runs, and 0 otherwise. The request lock is taken inside the reply lock, the only nesting the
// lock order allows.
RTS_I32 ARTIDrvBase::GetState(RTS_I32 channel) {
  Guard lock(replyLock_);
  RTS_I32 i = FindReply(channel);
  if (i >= 0) return replies_[RTS_SIZE(i)].kind;
  return FindRequest(channel) >= 0 ? 1 : 0;
}

// Copies min(size, reply length) bytes; a null buffer copies none. With release set, the reply is
// removed even when nothing was copied. For example, size 10 and a 4-byte reply answer 4.
RTS_I32 ARTIDrvBase::GetReply(RTS_I32 channel, void* buffer, RTS_I32 size, RTS_UI8 release) {
  Guard lock(replyLock_);
  if (replies_.empty()) return ARTI_ERR_EMPTY;
  RTS_I32 i = FindReply(channel);
  if (i < 0) return i;
  auto& r = replies_[RTS_SIZE(i)];
  RTS_I32 n = std::min<RTS_I32>(std::max<RTS_I32>(size, 0), RTS_I32(r.data.size()));
  if (buffer == nullptr) n = 0;
  if (n > 0) std::memcpy(buffer, r.data.data(), RTS_SIZE(n));
  if (release) replies_.erase(replies_.begin() + i);
  return n;
}

void ARTIDrvBase::ReleaseReply(RTS_I32 channel) {
  Guard lock(replyLock_);
  RTS_I32 i = FindReply(channel);
  if (i >= 0) replies_.erase(replies_.begin() + i);
}

RTS_I32 ARTIDrvBase::SetCommThreadPrio(RTS_UI32 priority) {
  RTS_HANDLE task = __atomic_load_n(&commTask_, __ATOMIC_ACQUIRE);
  if (rts_invalid(task)) return -1;
  // Only the low 8 bits of the priority are passed on.
  return SysTaskSetPriority(task, priority & 0xFF) == ERR_OK ? 0 : -1;
}

void ARTIDrvBase::EnterDriverAccess() { SysSemEnter(accessLock_); }
void ARTIDrvBase::LeaveDriverAccess() { SysSemLeave(accessLock_); }

RTS_I32 ARTIDrvBase::SetLogger(RTS_HANDLE logger) {
  logger_ = logger;
  loggerValid_ = rts_invalid(logger) ? 0 : 1;
  return 0;
}

// A reply whose id was abandoned is dropped and its id erased, so the drop happens once. On a full
// queue it answers -202 and the reply is lost. Synchronous replies set the reply event; the others
// call the signal function.
RTS_I32 ARTIDrvBase::Post(ArtiReply reply, bool synchronous) {
  if (reply.channel < 0) return ARTI_ERR_CHANNEL;
  RTS_I32 channel = reply.channel;
  {
    Guard lock(replyLock_);
    auto gone = std::find(abandoned_.begin(), abandoned_.end(), reply.id);
    if (reply.id != 0 && gone != abandoned_.end()) {
      abandoned_.erase(gone);  // its caller gave up: the answer goes nowhere
      return 0;
    }
    if (RTS_I32(replies_.size()) >= ARTI_QUEUE_MAX) return ARTI_ERR_REPLIES_FULL;
    replies_.push_back(std::move(reply));
  }
  if (synchronous) {
    SysEventSet(replyEvent_);
  } else if (PF_ARTI_SIGNAL s = signal_channel.load()) {
    s(channel);
  }
  return 0;
}

RTS_I32 ARTIDrvBase::PostReply(RTS_I32 channel, std::vector<RTS_UI8> data, RTS_UI32 flags, bool synchronous) {
  ArtiReply r;
  r.channel = channel;
  r.kind = ARTI_KIND_REPLY;
  r.flags = flags;
  r.data = std::move(data);
  return Post(std::move(r), synchronous);
}

namespace {
// An error or notification carries 8 bytes: code then extra, each in host byte order.
ArtiReply pair_entry(RTS_I32 channel, RTS_I32 kind, RTS_I32 code, RTS_I32 extra) {
  ArtiReply r;
  r.channel = channel;
  r.kind = kind;
  r.data.resize(8);
  std::memcpy(r.data.data(), &code, 4);
  std::memcpy(r.data.data() + 4, &extra, 4);
  return r;
}
}  // namespace

RTS_I32 ARTIDrvBase::PostError(RTS_I32 channel, RTS_I32 code, RTS_I32 extra, bool synchronous) {
  return Post(pair_entry(channel, ARTI_KIND_ERROR, code, extra), synchronous);
}
RTS_I32 ARTIDrvBase::PostNotification(RTS_I32 channel, RTS_I32 code, RTS_I32 extra, bool synchronous) {
  return Post(pair_entry(channel, ARTI_KIND_NOTIFICATION, code, extra), synchronous);
}

// Code 0; the levels pass the count of request bytes sent so far as extra, and the notification is
// always asynchronous.
RTS_I32 ARTIDrvBase::PostNotificationOf(const ArtiRequest& request, RTS_I32 extra) {
  return PostNotification(request.channel, 0, extra, false);
}

void ARTIDrvBase::RemoveRequestById(RTS_UI64 id) {
  Guard lock(requestLock_);
  requests_.erase(std::remove_if(requests_.begin(), requests_.end(), [id](const ArtiRequest& r) { return r.id == id; }),
                  requests_.end());
}

// The request leaves the queue before its reply is queued. It always answers 0, even when Post
// drops or refuses the reply.
RTS_I32 ARTIDrvBase::FinishRequest(const ArtiRequest& request, std::vector<RTS_UI8> reply) {
  RemoveRequestById(request.id);
  ArtiReply r;
  r.channel = request.channel;
  r.kind = ARTI_KIND_REPLY;
  r.flags = request.flags;
  r.data = std::move(reply);
  r.id = request.id;
  Post(std::move(r), (request.flags & 1) != 0);
  return 0;
}

void ARTIDrvBase::ClearRequests() {
  Guard lock(requestLock_);
  requests_.clear();
}

void ARTIDrvBase::ClearReplies() {
  Guard lock(replyLock_);
  replies_.clear();
  abandoned_.clear();
}

// Copies without removing: the request stays at the front while it is processed, so SendData sees
// a busy queue and GetState answers 1.
bool ARTIDrvBase::TakeFirstRequest(ArtiRequest* out) {
  Guard lock(requestLock_);
  if (requests_.empty()) return false;
  *out = requests_.front();
  return true;
}

// Stops at the first Receive that answers 0 or less. got reports the partial count, which level 2
// uses to recognise an acknowledgement.
bool ARTIDrvBase::ReadFull(RTS_UI8* buffer, RTS_SIZE n, RTS_SIZE* got) {
  RTS_SIZE have = 0;
  while (have < n) {
    RTS_I32 r = Receive(buffer + have, RTS_I32(n - have));
    if (r <= 0) break;
    have += RTS_SIZE(r);
  }
  if (got) *got = have;
  return have == n;
}

void ARTIDrvBase::CommEntry(SYS_TASK_PARAM* param) { static_cast<ARTIDrvBase*>(param->pParam)->CommLoop(param); }

void ARTIDrvBase::CommLoop(SYS_TASK_PARAM* task) {
  SysTaskEnter(task->hTask);
  commParam_ = task;
  if (PrepareFrameBuffer()) {
    while (!__atomic_load_n(&stop_, __ATOMIC_ACQUIRE) && !SysTaskExitRequested(task)) {
      // A wait that times out only leads back to the stop checks.
      if (SysEventWait(requestEvent_, GetCommTimeout()) != ERR_OK) continue;
      if (SysTaskExitRequested(task)) break;
      RTS_I32 queued = RequestCount();
      if (queued == 0 && __atomic_load_n(&stop_, __ATOMIC_ACQUIRE)) break;
      ArtiRequest request;
      if (!TakeFirstRequest(&request)) continue;
      SetLineTimeout(request.timeout);
      RTS_I32 result = ProcessRequest(request);
      if (result == 1) {  // stopped in the middle: nothing is posted
        RemoveRequestById(request.id);
        break;
      }
      // The error reply keeps the request's id so a synchronous waiter can claim it. The driver
      // error set here also ends every SendData wait.
      if (result < 0) {
        RemoveRequestById(request.id);
        SetDriverError(result);
        ArtiReply e = pair_entry(request.channel, ARTI_KIND_ERROR, result, 0);
        e.id = request.id;
        Post(std::move(e), (request.flags & 1) != 0);
        if (EndsOnFailure()) break;
      }
      if (RequestCount() > 0) SysEventSet(requestEvent_);
    }
  }
  frame_.clear();
  frame_.shrink_to_fit();
  SysTaskLeave(task->hTask);
  SysTaskEnd(task->hTask, 0);
}

// The handle is stored before the task is resumed, so has_comm_task already holds when the loop
// starts.
bool ARTIDrvBase::StartCommTask() {
  RTS_RESULT r = ERR_OK;
  RTS_HANDLE task = SysTaskCreate("CommThread", &CommEntry, this, 128, 0, 0, nullptr, &r);
  if (rts_invalid(task) || task == nullptr) return false;
  __atomic_store_n(&commTask_, task, __ATOMIC_RELEASE);
  SysTaskResume(task);
  return true;
}

void ARTIDrvBase::StopCommTask() {
  // The stop flag is set before the join, so both the loop and any synchronous SendData wait end.
  __atomic_store_n(&stop_, RTS_UI8(1), __ATOMIC_RELEASE);
  RTS_HANDLE task = __atomic_load_n(&commTask_, __ATOMIC_ACQUIRE);
  if (rts_invalid(task)) return;
  SysTaskSetExit(task);
  SysEventSet(requestEvent_);
  // The loop uses this driver until it returns; every line wait in it is bounded, so the
  // driver waits for it rather than leaving it a dangling object.
  while (SysTaskJoin(task, GetCommTimeout()) != ERR_OK) SysEventSet(requestEvent_);
  SysTaskExit(task, GetCommTimeout());
  __atomic_store_n(&commTask_, RTS_INVALID_HANDLE, __ATOMIC_RELEASE);
  commParam_ = nullptr;
}

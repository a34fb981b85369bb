// Controller replies of any shape through the variable lists: definitions in pieces, reads
// with continuations, split, written and changed values, writes in chunks (by list and by
// name), removal and deletion.
// Nothing may be read or written outside the reply and the value buffers, and no size, count
// or continuation of the controller's may drive an allocation or a loop without end.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_channel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PlcConfig config;
  config.bMotorola = size > 0 && data[0] == 0xFF;
  PlcDeviceDesc desc{};
  FuzzChannel channel(&config, &desc, data, size);
  char a[] = "App.a", b[] = "App.b", c[] = "App.text";
  char* names[] = {a, b, c};
  RTS_I32 result = 0;
  RTS_HANDLE list = channel.DefineVarList(names, 3, size > 1 && (data[1] & 1), 0, &result);
  if (list == nullptr) return 0;
  RTS_UI8** values = nullptr;
  RTS_UI32 count = 0, changedCount = 0, flags[3] = {1, 1, 0};
  RTS_UI32* changed = nullptr;
  channel.ReadVarList(list, &values, &count);
  channel.SendVarList(list, nullptr, nullptr, nullptr, 1, flags);
  if (channel.GetChangedValues(list, flags, &values, &count, &changed, &changedCount) == 0)
    for (RTS_UI32 i = 0; i < changedCount; ++i)
      if (changed[i] >= count) __builtin_trap();
  RTS_UI32 sizes[3] = {};
  channel.GetValueSizes(list, sizes, 3, 0);
  static RTS_UI8 buffer[4096];
  RTS_UI8* writes[3] = {buffer, buffer, buffer};
  bool writable = true;
  for (RTS_UI32 s : sizes) writable = writable && s <= sizeof buffer;
  if (writable) channel.WriteVarList(list, 3, writes, nullptr);
  RTS_UI32 byNameSizes[3] = {4, 4000, 11};
  char direct[] = "%MW4";
  char* byName[] = {a, direct, c};
  channel.WriteVars(byName, 3, writes, byNameSizes);
  channel.WriteVars(byName, 3, writes, nullptr);
  char d[] = "App.d";
  char* more[] = {d};
  channel.AddVarsToVarList(list, more, 1, &values);
  RTS_UI32 index[] = {0};
  channel.RemoveVarsFromVarList(list, index, 1, &values);
  channel.DeleteVarList(list, 0);
  return 0;
}

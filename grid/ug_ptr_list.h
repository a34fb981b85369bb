#pragma once
// A slot table of object pointers with a free parameter each; indices stay stable
// and a freed slot is reused by the next addition. The objects are not owned.
#include <array>
#include <vector>

class CUGPtrList {
public:
  int AddPointer(void* pointer, long param = 0, const unsigned char* id = nullptr);
  int UpdateParam(int index, long param);
  long GetParam(int index) const;
  void* GetPointer(int index) const;
  int GetPointerIndex(const void* pointer) const;
  int DeletePointer(int index);
  int EmptyList();
  int GetCount() const { return m_used; }
  int GetMaxCount() const { return int(m_slots.size()); }
  int Grow();

private:
  struct slot {
    int used = 0;
    void* pointer = nullptr;
    long param = 0;
    std::array<unsigned char, 16> id{};
  };
  std::vector<slot> m_slots;
  int m_used = 0;
};

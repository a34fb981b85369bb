/*
 * Keeps pointers in slots that grow ten at a time and are never removed, so an index stays valid
 * until EmptyList. A deleted slot is marked free, and the next AddPointer takes the lowest free
 * index.
 */
#include "grid/ug_ptr_list.h"

#include <algorithm>
#include <new>

// Returns the slot index, or -1 when growth fails. The 16-byte id is copied only when one is
// given.
int CUGPtrList::AddPointer(void* pointer, long param, const unsigned char* id) {
  if (m_used >= int(m_slots.size()) && Grow() != 0) return -1;
  for (size_t i = 0; i < m_slots.size(); ++i) {
    slot& s = m_slots[i];
    if (s.used) continue;
    s.used = 1;
    s.pointer = pointer;
    s.param = param;
    if (id) std::copy(id, id + 16, s.id.begin());
    ++m_used;
    return int(i);
  }
  return -1;
}

int CUGPtrList::UpdateParam(int index, long param) {
  if (index < 0 || index >= int(m_slots.size())) return 1;
  if (!m_slots[size_t(index)].used) return 2;
  m_slots[size_t(index)].param = param;
  return 0;
}

// The parameter of a freed slot is still returned.
long CUGPtrList::GetParam(int index) const {
  if (index < 0 || index >= int(m_slots.size())) return 0;
  return m_slots[size_t(index)].param;
}

void* CUGPtrList::GetPointer(int index) const {
  if (index < 0 || index >= int(m_slots.size()) || !m_slots[size_t(index)].used) return nullptr;
  return m_slots[size_t(index)].pointer;
}

int CUGPtrList::GetPointerIndex(const void* pointer) const {
  for (size_t i = 0; i < m_slots.size(); ++i)
    if (m_slots[i].used && m_slots[i].pointer == pointer) return int(i);
  return -1;
}

int CUGPtrList::DeletePointer(int index) {
  if (index < 0 || index >= int(m_slots.size())) return 1;
  slot& s = m_slots[size_t(index)];
  if (s.used) {
    s.used = 0;
    s.pointer = nullptr;
    --m_used;
  }
  return 0;
}

// Drops every slot, so indices start again at 0.
int CUGPtrList::EmptyList() {
  m_slots.clear();
  m_used = 0;
  return 0;
}

int CUGPtrList::Grow() {
  try {
    m_slots.resize(m_slots.size() + 10);
  } catch (const std::bad_alloc&) {
    return 1;
  }
  return 0;
}

#pragma once
// The cell types every control registers after the normal one (indices 1 to 3).
// They draw as the normal type until their own behaviour is built.
#include "grid/ug_cell_type.h"

class CUGDropListType : public CUGCellType {
public:
  std::string GetTypeName() const override { return "Droplist"; }
  const unsigned char* GetTypeGuid() const override;
};

class CUGCheckBoxType : public CUGCellType {
public:
  std::string GetTypeName() const override { return "CheckBox"; }
  const unsigned char* GetTypeGuid() const override;
};

class CUGArrowType : public CUGCellType {
public:
  std::string GetTypeName() const override { return "Arrow"; }
  const unsigned char* GetTypeGuid() const override;
};

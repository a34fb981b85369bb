#pragma once
// The check box and arrow cell types every control registers (indices 2 and 3).
// They draw as the normal type until their own behaviour is built.
#include "grid/ug_cell_type.h"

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

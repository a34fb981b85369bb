list(APPEND BRIMLET_PLC_NET_SOURCES CmpGwClient/GwClient.cpp CmpGwClient/GwNodeRecords.cpp CmpGwClient/GwRequests.cpp)

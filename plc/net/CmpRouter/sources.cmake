list(APPEND BRIMLET_PLC_NET_SOURCES CmpRouter/CmpRouter.cpp CmpRouter/RouterInterfaces.cpp CmpRouter/RouterPacket.cpp)

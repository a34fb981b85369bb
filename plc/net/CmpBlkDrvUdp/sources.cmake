list(APPEND BRIMLET_PLC_NET_SOURCES CmpBlkDrvUdp/CmpBlkDrvUdp.cpp CmpBlkDrvUdp/UdpAddressing.cpp)

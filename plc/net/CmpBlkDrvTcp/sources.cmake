list(APPEND BRIMLET_PLC_NET_SOURCES CmpBlkDrvTcp/CmpBlkDrvTcp.cpp CmpBlkDrvTcp/TcpFraming.cpp)

list(APPEND BRIMLET_PLC_NET_SOURCES CmpBlkDrvCom/CmpBlkDrvCom.cpp CmpBlkDrvCom/ComFraming.cpp)

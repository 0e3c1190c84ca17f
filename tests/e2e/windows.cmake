# End-to-end tests of the Windows program under Wine: every class of
# test_windows.py is a CTest test of its own, e2e.windows.<class>. The
# Windows build includes this file once its ebooklist target exists. The
# tests find or make the Wine prefix themselves (WINEPREFIX, or wine in the
# cache root, $XDG_CACHE_HOME/ebooklist, by default ~/.cache/ebooklist) and
# keep one wineserver alive while they run.
include(${CMAKE_CURRENT_LIST_DIR}/register.cmake)
ebooklist_add_e2e_classes(${CMAKE_CURRENT_LIST_DIR}/test_windows.py e2e.windows 300 e2e windows)
# The proxy table runs on both builds; Windows' own proxy settings on this one
# only, in a Wine prefix of their own.
ebooklist_add_e2e_classes(${CMAKE_CURRENT_LIST_DIR}/test_proxy.py e2e.windows 300 e2e windows)
ebooklist_add_e2e_classes(${CMAKE_CURRENT_LIST_DIR}/test_systemproxy.py e2e.windows 300 e2e windows)

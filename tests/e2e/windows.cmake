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
# The tables that reach their servers as localhost, or name it in what they
# expect, once more where localhost is ::1 too, as Debian's installer sets
# up /etc/hosts.
ebooklist_add_e2e_installer_hosts(${CMAKE_CURRENT_LIST_DIR}/test_proxy.py e2e.windows.installer-hosts 300
                                  CLASSES ProxyTableTest LABELS e2e windows installer-hosts)
ebooklist_add_e2e_installer_hosts(${CMAKE_CURRENT_LIST_DIR}/test_windows.py e2e.windows.installer-hosts 300
                                  CLASSES FailureTableTest LABELS e2e windows installer-hosts)
# Both runs of the system proxy's table write the settings of one Wine prefix
# of their own, so they take turns.
set_tests_properties(e2e.windows.SystemProxyTest PROPERTIES RESOURCE_LOCK wine-systemproxy)
ebooklist_add_e2e_installer_hosts(${CMAKE_CURRENT_LIST_DIR}/test_systemproxy.py e2e.windows.installer-hosts
                                  300 CLASSES SystemProxyTest LABELS e2e windows installer-hosts
                                  RESOURCE_LOCK wine-systemproxy)

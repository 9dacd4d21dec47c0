# The kill switch of the service: the nftables firewall behind the KillSwitch seam.
list(APPEND kavrel_service_firewall_sources src/firewall_kill_switch.cpp)
list(APPEND kavrel_service_extra_deps kavrel::firewall)

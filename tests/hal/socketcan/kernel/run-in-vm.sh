#!/bin/sh
# Runs inside the test machine: vcan0 is up. Placeholder for a first boot.
ip -details link show vcan0
candump -n 1 vcan0 & sleep 1; cansend vcan0 '020E0001#0102'; wait
exit 0

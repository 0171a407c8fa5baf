#!/usr/bin/python3
"""Parses one message from standard input with Python's email package and prints, as JSON, the
display names and addresses of its From, Sender and To headers ([[name, address], ...], or null
for a missing header) and the defects the parser found in them."""

import email
import email.policy
import json
import sys

message = email.message_from_bytes(sys.stdin.buffer.read(), policy=email.policy.default)
result = {}
for name in ("From", "Sender", "To"):
    header = message[name]
    if header is None:
        result[name] = None
        continue
    result[name] = [[address.display_name, address.addr_spec] for address in header.addresses]
    result[name + "-defects"] = [str(defect) for defect in header.defects]
print(json.dumps(result))

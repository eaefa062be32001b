print("OSError: [Errno 28] No space left on device")
print("done")

"""macOS host stand-in: the macOS tools the product runs, imitated on Linux (tests and demo only)."""

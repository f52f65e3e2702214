"""Stand-in for the distribution's configuration manager package."""

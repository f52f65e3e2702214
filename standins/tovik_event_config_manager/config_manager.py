"""Stand-in for ``TovikConfigManager``: export and import of the whole event
configuration, kept in the current configuration file of the world that the
registry stand-in uses. For demos and tests only; never installed."""
import json
import os

import tovik_events


class TovikConfigManager:
    @staticmethod
    def export_config(file_path):
        """Writes the current configuration to `file_path` as a JSON object."""
        tovik_events._call("TovikConfigManager.export_config", file_path)
        config = tovik_events._read_config()
        with open(file_path, "w", encoding="utf-8") as f:
            json.dump(config, f, ensure_ascii=False, indent=4)
            f.write("\n")

    @staticmethod
    def import_config(input_file):
        """Makes the JSON object in `input_file` the current configuration.

        A file that is not a JSON object is refused before anything is
        written; the new configuration replaces the old one by a rename."""
        tovik_events._call("TovikConfigManager.import_config", input_file)
        with open(input_file, encoding="utf-8") as f:
            try:
                config = json.load(f)
            except ValueError as e:
                raise ValueError(f"{input_file}: not a JSON object: {e}") from None
        if not isinstance(config, dict):
            raise ValueError(f"{input_file}: not a JSON object")
        for event_id, settings in config.items():
            if not isinstance(settings, dict):
                raise ValueError(f"{input_file}: the settings of {event_id!r} are not an object")
        tovik_events._write_config(config)

"""A fleet on one machine: inventory hosts on the local connection, each
with a world of its own (world.py), driven by the real ansible-playbook
with the tree's Ansible modules.

The play's `environment` gives every host's tasks the PATH with its world's
fake `systemctl` and `less` and the launcher, the PYTHONPATH of the build
tree and the stand-ins, and TOVIK_WORLD; a host variable `systemctl_status`
sets the exit status of its fake systemctl. ansible-playbook reports the
whole run as one JSON document (the tests' callback
ansible_callback/fleet_json.py).
"""
import json
import os
import shutil
import subprocess

from world import BUILD, PYTHONPATH, TOP, World, take_logs

MODULES = TOP / "ansible" / "modules"
# The tree's Ansible plugins in place of the installed ones.
TREE_PLUGINS = {
    "ANSIBLE_LIBRARY": str(MODULES),
    "ANSIBLE_MODULE_UTILS": str(TOP / "ansible" / "module_utils"),
    "ANSIBLE_DOC_FRAGMENT_PLUGINS": str(TOP / "ansible" / "doc_fragments"),
}
SAMPLE = TOP / "sample"
CALLBACKS = TOP / "tests" / "ansible_callback"

ENVIRONMENT = {
    "PATH": "{{ world }}/bin:%s:/usr/bin:/bin" % (BUILD / "bin"),
    "PYTHONPATH": PYTHONPATH,
    "TOVIK_WORLD": "{{ world }}",
    "FAKE_SYSTEMCTL_STATUS": "{{ systemctl_status | default(0) }}",
    "LC_ALL": "C.UTF-8",
}


def sample_world(root):
    """A World holding a copy of the sample data."""
    root.mkdir(parents=True)
    world = World(root)
    shutil.rmtree(world.settings)
    shutil.copytree(SAMPLE / "event-settings", world.settings)
    for name in ("tovik-syslog.conf", "eventsdictionary.json"):
        shutil.copy(SAMPLE / name, root / name)
    world.registry = json.loads((SAMPLE / "registry.json").read_text(encoding="utf-8"))
    world.save_registry()
    return world


class PlayResult:
    """One ansible-playbook run: its exit status, the JSON report, and per
    host what its world logged (registry changes, restart commands)."""

    def __init__(self, proc, fleet):
        self.status = proc.returncode
        self.stderr = proc.stderr
        try:
            self.report = json.loads(proc.stdout)
        except ValueError:
            raise AssertionError(f"ansible-playbook printed no JSON document:\n"
                                 f"{proc.stdout}\n{proc.stderr}") from None
        self.changes, self.restarts, self.calls = {}, {}, {}
        for host, world in fleet.hosts.items():
            self.calls[host], self.changes[host], self.restarts[host] = take_logs(world.root)

    @property
    def stats(self):
        return self.report["stats"]

    def hosts_changed(self):
        return sorted(h for h, s in self.stats.items() if s["changed"])

    def hosts_failed(self):
        return sorted(h for h, s in self.stats.items() if s["failures"])

    def results(self, task_name):
        """Host -> the result of the named task (of every play)."""
        found = {}
        for play in self.report["plays"]:
            for task in play["tasks"]:
                if task["task"]["name"] == task_name:
                    found.update(task["hosts"])
        return found

    def __repr__(self):
        return (f"PlayResult(status={self.status}, stats={self.stats!r}, "
                f"stderr={self.stderr[-2000:]!r}, report={json.dumps(self.report)[-6000:]})")


class Fleet:
    def __init__(self, root):
        self.root = root
        self.hosts = {}
        self.host_vars = {}
        (root / "home").mkdir(parents=True, exist_ok=True)

    def host(self, name, world=None, **host_vars):
        """Adds a host with a world (a copy of the sample data unless
        given) and its variables."""
        self.hosts[name] = world if world is not None else sample_world(self.root / name)
        self.host_vars[name] = host_vars
        return self.hosts[name]

    def inventory(self):
        hosts = {}
        for name, world in self.hosts.items():
            world.save_registry()
            hosts[name] = {"ansible_connection": "local",
                           "ansible_python_interpreter": "/usr/bin/python3",
                           "world": str(world.root), **self.host_vars[name]}
        path = self.root / "inventory.json"
        path.write_text(json.dumps({"all": {"hosts": hosts}}), encoding="utf-8")
        return path

    def play(self, tasks, handlers=None, name="play", **play):
        """Writes a playbook of one play over all hosts; returns its path."""
        # The variables that World.env() gives every child of a test (the
        # sanitizer runtime of scripts/sanitize) reach the modules, and
        # through them the utility, the same way.
        environment = {**ENVIRONMENT, **json.loads(os.environ.get("TOVIK_TEST_CHILD_ENV", "{}"))}
        body = {"name": name, "hosts": "all", "gather_facts": False,
                "environment": environment, "tasks": tasks, **play}
        if handlers:
            body["handlers"] = handlers
        path = self.root / f"{name}.yml"
        # JSON is YAML.
        path.write_text(json.dumps([body], ensure_ascii=False, indent=1), encoding="utf-8")
        return path

    def env(self, forks=5):
        home = self.root / "home"
        return {
            "PATH": "/usr/bin:/bin",
            "HOME": str(home),
            "LC_ALL": "C.UTF-8",
            **TREE_PLUGINS,
            "ANSIBLE_CALLBACK_PLUGINS": str(CALLBACKS),
            "ANSIBLE_STDOUT_CALLBACK": "fleet_json",
            "ANSIBLE_LOCAL_TEMP": str(home / "tmp"),
            "ANSIBLE_REMOTE_TEMP": str(home / "remote-tmp"),
            "ANSIBLE_FORKS": str(forks),
            "ANSIBLE_NOCOLOR": "1",
            "ANSIBLE_RETRY_FILES_ENABLED": "0",
            "ANSIBLE_DEPRECATION_WARNINGS": "0",
            "PYTHONDONTWRITEBYTECODE": "1",
        }

    def run(self, playbook, *options, forks=5, timeout=300):
        """ansible-playbook over the fleet's inventory."""
        proc = subprocess.run(
            ["ansible-playbook", "-i", str(self.inventory()), str(playbook), *options],
            env=self.env(forks), capture_output=True, text=True, cwd=self.root,
            timeout=timeout)
        return PlayResult(proc, self)

    def snapshot(self):
        """Host -> {relative path: bytes} of every file of its world but
        the registry's call log, which every registry call appends to."""
        return {host: {str(p.relative_to(w.root)): p.read_bytes()
                       for p in sorted(w.root.rglob("*"))
                       if p.is_file() and p.name != "registry-calls.log"}
                for host, w in self.hosts.items()}

"""The check's lines and its end: every line starts with ok, warn, note
or FAIL, and the last one gives the verdict."""


class Verdict(Exception):
    """The check's end: its status and the lines that say why."""

    def __init__(self, status: int, lines: list[str]):
        super().__init__(lines)
        self.status = status
        self.lines = lines


def say(kind: str, text: str) -> None:
    print(f"{kind:<5} {text}", flush=True)


def cannot(text: str) -> Verdict:
    return Verdict(2, [f"ERROR cannot check: {text}"])


def shown(text: "str | bytes", most: int = 120) -> str:
    """Text from a download, a signature or a certificate, fit for a
    terminal: at most MOST characters, each control character or one
    outside ASCII shown as '?'."""
    if isinstance(text, bytes):
        text = text.decode("latin-1")
    cut = "".join(c if " " <= c <= "~" else "?" for c in text[:most])
    return cut + ("..." if len(text) > most else "")


class Check:
    """One check of one download; fail() ends it with the verdict FAIL."""

    def __init__(self):
        self.name = ""
        self.commit_name = "the commit"

    def fail(self, text: str) -> Verdict:
        return Verdict(1, [f"FAIL  {text}",
                           f"FAIL  {self.name} is not what {self.commit_name} makes"])

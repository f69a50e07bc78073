"""The one error of the release kit."""


class Refusal(Exception):
    """A description, identity or option the kit will not build from; the text says why."""
